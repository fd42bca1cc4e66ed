/*
 * Saves a container's file system as a new image that keeps the settings of the image it runs.
 * save_file_system reads that image's layer count and configuration, then either commits one more
 * layer or, from kMaxHealLayers on, has flatten pipe an export into an import, which leaves a
 * single layer. An import starts without the old configuration, so import_changes writes it out as
 * change lines, after own_image_config has removed what must not be carried over. A value that
 * cannot be written stops a flatten, while a commit goes ahead without change lines.
 */
#include "docker/heal_flatten.h"

#include <nlohmann/json.hpp>

#include "docker/container.h"
#include "docker/sandbox_network.h"
#include "json/bounded.h"

namespace dorvex {
namespace {

// What a change line may carry between double quotes, read the same way by
// both engines.
bool plain_change_value(const std::string& value) {
  // Read as unsigned so that UTF-8 bytes from 0x80 up pass; as negative chars they would fall
  // below 0x20. A quote would end the quoted value, a backslash would escape and a dollar sign
  // would start a variable.
  for (const unsigned char c : value) {
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\' || c == '$') return false;
  }
  return true;
}

// The text tells the user that the sandbox is unchanged, so it belongs to checks made before the
// export starts.
std::string refusal(const std::string& what, const std::string& value) {
  return ("Không thể gộp các lớp của image: giá trị " + what + " \"" + value +
              "\" không ghi lại được; sandbox không thay đổi.");
}

// A JSON array of strings in its one-line JSON form, or "" when absent.
Result<std::string> exec_form(const nlohmann::json& config, const char* key) {
  const auto it = config.find(key);
  if (it == config.end() || it->is_null()) return std::string();
  if (!it->is_array() || it->empty()) return std::string();
  for (const auto& part : *it) {
    if (!part.is_string()) return fail(refusal(key, it->dump()));
    // Quotes and backslashes may pass here, unlike in plain_change_value, because dump() escapes
    // them and the engine reads this form as JSON.
    for (const unsigned char c : part.get_ref<const std::string&>()) {
      if (c < 0x20 || c == 0x7F) return fail(refusal(key, it->dump()));
    }
  }
  return it->dump();
}

}  // namespace

// In the order the engines list them.
Result<std::vector<std::string>> import_changes(const nlohmann::json& config) {
  std::vector<std::string> out;
  for (const char* key : {"Entrypoint", "Cmd"}) {
    auto form = exec_form(config, key);
    if (!form) return std::move(form).take_error();
    if (!form->empty()) out.push_back((key[0] == 'E' ? "ENTRYPOINT " : "CMD ") + *form);
  }
  if (const auto env = config.find("Env"); env != config.end() && env->is_array()) {
    for (const auto& item : *env) {
      const std::string entry = item.is_string() ? item.get<std::string>() : item.dump();
      const size_t eq = entry.find('=');
      // The name stands outside the quotes in the line below, so a blank in it is refused, while
      // one in the value is kept.
      if (!item.is_string() || eq == 0 || eq == std::string::npos || !plain_change_value(entry) ||
          entry.substr(0, eq).find(' ') != std::string::npos) {
        return fail(refusal("Env", entry));
      }
      // Split at the first "=", so A=b=c becomes ENV A="b=c".
      out.push_back("ENV " + entry.substr(0, eq) + "=\"" + entry.substr(eq + 1) + "\"");
    }
  }
  for (const auto& [key, line] : {std::pair{"User", "USER "}, std::pair{"WorkingDir", "WORKDIR "}}) {
    const std::string value = inspect_text(config, key);
    if (value.empty()) continue;
    // Both values are written without quotes, so a blank would split them.
    if (!plain_change_value(value) || value.find(' ') != std::string::npos) return fail(refusal(key, value));
    out.push_back(line + value);
  }
  if (const auto ports = config.find("ExposedPorts"); ports != config.end() && ports->is_object()) {
    for (const auto& [port, unused] : ports->items()) {
      if (port.empty() || !plain_change_value(port) || port.find(' ') != std::string::npos) {
        return fail(refusal("ExposedPorts", port));
      }
      out.push_back("EXPOSE " + port);
    }
  }
  if (const auto labels = config.find("Labels"); labels != config.end() && labels->is_object()) {
    for (const auto& [key, value] : labels->items()) {
      const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
      if (key.empty() || !value.is_string() || !plain_change_value(key) || !plain_change_value(text)) {
        return fail(refusal("Labels", key + "=" + text));
      }
      // Key and value are both quoted, so blanks are allowed in either.
      out.push_back("LABEL \"" + key + "\"=\"" + text + "\"");
    }
  }
  return out;
}

namespace {

// The file system goes from the export straight into the import: no copy
// of it is kept on disk, so no temporary folder must hold it.
Status flatten(const std::string& name, const nlohmann::json& config, const std::string& image) {
  // Done before the export, so a value that cannot be written is refused with no image begun.
  auto changes = import_changes(config);
  if (!changes) return std::move(changes).take_error();
  std::vector<std::string> args = {"import"};
  for (const auto& change : *changes) args.insert(args.end(), {"--change", change});
  // The "-" makes the import read its archive from stdin, where the export's output arrives.
  args.insert(args.end(), {"-", image});
  if (Status s = run_runtime_piped({"export", name}, args); !s) {
    // An export cut short may still have made an image of what came.
    remove_image(image);
    return s;
  }
  return {};
}

}  // namespace

nlohmann::json own_image_config(const nlohmann::json& config) {
  nlohmann::json own = config.is_object() ? config : nlohmann::json::object();
  if (auto env = own.find("Env"); env != own.end() && env->is_array()) {
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& item : *env) {
      // An item that is no string gets an empty name and is kept, so import_changes still sees and
      // refuses it.
      const std::string entry = item.is_string() ? item.get<std::string>() : std::string();
      const std::string key = entry.substr(0, entry.find('='));
      // The whole name is compared: TERM=xterm is dropped, TERMINFO=/x stays.
      if (key == "HOSTNAME" || key == "container" || key == "TERM") continue;
      kept.push_back(item);
    }
    *env = std::move(kept);
  }
  if (auto labels = own.find("Labels"); labels != own.end() && labels->is_object()) {
    const std::string label(kContainerLabel);
    // Containers inherit their image's labels, so one left here would mark every container started
    // from the new image. Only the part before "=" is the key.
    labels->erase(label.substr(0, label.find('=')));
    labels->erase(kNetworkLabel);
  }
  return own;
}

std::vector<std::string> commit_changes(const nlohmann::json& own_config, const nlohmann::json& container,
                                        const std::string& name) {
  auto changes = import_changes(own_config);
  // One value that cannot be written drops all the lines, the host name's included.
  if (!changes) return {};
  std::vector<std::string> args;
  for (const auto& change : *changes) args.insert(args.end(), {"--change", change});
  bool sets_hostname = false;
  if (const auto config = container.find("Config"); config != container.end() && config->is_object()) {
    if (const auto env = config->find("Env"); env != config->end() && env->is_array()) {
      for (const auto& e : *env) sets_hostname = sets_hostname || (e.is_string() && e.get<std::string>().rfind("HOSTNAME=", 0) == 0);
    }
  }
  // Added after the image's own lines, and only when the container's environment already holds a
  // HOSTNAME; it then gets this sandbox's name.
  if (sets_hostname) args.insert(args.end(), {"--change", "ENV HOSTNAME=\"" + name + "\""});
  return args;
}

std::optional<ImageFacts> image_facts_from_inspect(const std::string& inspect_output) {
  const auto doc = json::parse_bounded(inspect_output);
  if (doc.is_discarded() || !doc.is_array() || doc.empty() || !doc.front().is_object()) return std::nullopt;
  return image_facts_from_object(doc.front());
}

std::optional<ImageFacts> image_facts_from_object(const nlohmann::json& image) {
  if (!image.is_object()) return std::nullopt;
  const auto rootfs = image.find("RootFS");
  // Without a layer list the depth is unknown and there are no facts; a missing Config merely
  // counts as an empty one.
  if (rootfs == image.end() || !rootfs->is_object()) return std::nullopt;
  const auto layers = rootfs->find("Layers");
  if (layers == rootfs->end() || !layers->is_array()) return std::nullopt;
  ImageFacts facts;
  facts.id = inspect_text(image, "Id");
  facts.layers = layers->size();
  if (const auto config = image.find("Config"); config != image.end() && config->is_object()) facts.config = *config;
  else facts.config = nlohmann::json::object();
  return facts;
}

Status save_file_system(const std::string& name, const nlohmann::json& container, const std::string& image,
                        const ImageFacts* known) {
  const std::string image_id = inspect_text(container, "Image");
  std::optional<ImageFacts> facts;
  // Facts the caller already has serve only when they are of the very image the container runs;
  // otherwise that image is inspected by ID.
  if (known && !image_id.empty() && known->id == image_id) {
    facts = *known;
  } else if (!image_id.empty()) {
    if (auto out = engine_output({"image", "inspect", image_id})) facts = image_facts_from_inspect(*out);
  }
  // An image whose depth cannot be read is committed as before.
  if (!facts) return run_runtime_checked({"commit", name, image});
  const nlohmann::json own = own_image_config(facts->config);
  // A commit would add a layer on top, so an image already at the limit is flattened.
  if (facts->layers >= kMaxHealLayers) return flatten(name, own, image);
  std::vector<std::string> args = {"commit"};
  // The options must come before the container and image names.
  for (auto& change : commit_changes(own, container, name)) args.push_back(std::move(change));
  args.insert(args.end(), {name, image});
  return run_runtime_checked(args);
}

}  // namespace dorvex
