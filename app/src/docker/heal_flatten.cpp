#include "docker/heal_flatten.h"

#include <nlohmann/json.hpp>

#include "docker/container.h"
#include "json/bounded.h"
#include "platform/path_text.h"
#include "platform/private_temp_dir.h"

namespace dorvex {
namespace {

// What a change line may carry between double quotes, read the same way by
// both engines.
bool plain_change_value(const std::string& value) {
  for (const unsigned char c : value) {
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\' || c == '$') return false;
  }
  return true;
}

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
      if (!item.is_string() || eq == 0 || eq == std::string::npos || !plain_change_value(entry) ||
          entry.substr(0, eq).find(' ') != std::string::npos) {
        return fail(refusal("Env", entry));
      }
      out.push_back("ENV " + entry.substr(0, eq) + "=\"" + entry.substr(eq + 1) + "\"");
    }
  }
  for (const auto& [key, line] : {std::pair{"User", "USER "}, std::pair{"WorkingDir", "WORKDIR "}}) {
    const std::string value = inspect_text(config, key);
    if (value.empty()) continue;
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
      out.push_back("LABEL \"" + key + "\"=\"" + text + "\"");
    }
  }
  return out;
}

namespace {

Status flatten(const std::string& name, const nlohmann::json& config, const std::string& image) {
  auto changes = import_changes(config);
  if (!changes) return std::move(changes).take_error();
  // The archive holds the sandbox's files: in a folder only we can read.
  auto dir = platform::PrivateTempDir::create(".tmp");
  if (!dir) return std::move(dir).take_error();
  const std::string archive = platform::path_to_utf8(dir->dir() / "file-system.tar");
  if (Status s = run_runtime_checked({"export", "--output", archive, name}); !s) return s;
  std::vector<std::string> args = {"import"};
  for (const auto& change : *changes) args.insert(args.end(), {"--change", change});
  args.insert(args.end(), {archive, image});
  if (Status s = run_runtime_checked(args); !s) {
    remove_image(image);
    return s;
  }
  return {};
}

}  // namespace

std::optional<ImageFacts> image_facts_from_inspect(const std::string& inspect_output) {
  const auto doc = json::parse_bounded(inspect_output);
  if (doc.is_discarded() || !doc.is_array() || doc.empty() || !doc.front().is_object()) return std::nullopt;
  const auto& image = doc.front();
  const auto rootfs = image.find("RootFS");
  if (rootfs == image.end() || !rootfs->is_object()) return std::nullopt;
  const auto layers = rootfs->find("Layers");
  if (layers == rootfs->end() || !layers->is_array()) return std::nullopt;
  ImageFacts facts;
  facts.layers = layers->size();
  if (const auto config = image.find("Config"); config != image.end() && config->is_object()) facts.config = *config;
  else facts.config = nlohmann::json::object();
  return facts;
}

Status save_file_system(const std::string& name, const nlohmann::json& container, const std::string& image) {
  const std::string image_id = inspect_text(container, "Image");
  std::optional<ImageFacts> facts;
  if (!image_id.empty()) {
    if (auto out = engine_output({"image", "inspect", image_id})) facts = image_facts_from_inspect(*out);
  }
  // An image whose depth cannot be read is committed as before.
  if (!facts || facts->layers < kMaxHealLayers) return run_runtime_checked({"commit", name, image});
  return flatten(name, facts->config, image);
}

}  // namespace dorvex
