/*
 * Plays a container engine on one JSON object that holds containers, images, volumes and networks.
 * apply_to_world picks a branch by the command's first word, resolves names and ID prefixes to
 * stored entries, changes the JSON in place and returns the exit code, stdout and stderr such a
 * command would give. No state is kept here between calls: the caller loads the object, passes it
 * in and, when the command was handled, writes it back under its lock. The "flavour" member
 * switches the details in which Podman and Docker differ, and the queries, start, commit and
 * removal all read what create stored.
 */
#include "world.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

namespace {

using nlohmann::json;

WorldReply ok(std::string out = {}) { return {0, std::move(out), {}}; }
// Failures exit with 1 and leave stdout empty. The line break is added here, so messages are
// passed without one.
WorldReply error(std::string err) { return {1, {}, std::move(err) + "\n"}; }

// Adds the member when it is missing, so callers can index and iterate a fresh world without
// checks. The reference points into the world: writing through it is what changes the state.
json& containers(json& w) {
  if (!w.contains("containers")) w["containers"] = json::object();
  return w["containers"];
}
// The same for the members that are arrays: "images", "volumes" and "taken_ports".
json& list(json& w, const char* key) {
  if (!w.contains(key)) w[key] = json::array();
  return w[key];
}
bool has(const json& array, const json& value) { return std::find(array.begin(), array.end(), value) != array.end(); }
// Removes every equal entry; a value that is not in the array changes nothing.
void erase(json& array, const json& value) {
  array.erase(std::remove(array.begin(), array.end(), value), array.end());
}

// Stopped containers count too. The comparison is with the reference the container was created
// from, as exact text.
bool image_in_use(json& w, const std::string& ref) {
  for (auto& [name, c] : containers(w).items()) {
    if (c.value("image", "") == ref) return true;
  }
  return false;
}

// Bind mounts are passed over by their type, and a stopped container holds its volumes as a
// running one does.
bool volume_in_use(json& w, const std::string& volume) {
  for (auto& [name, c] : containers(w).items()) {
    for (auto& m : c.value("mounts", json::array())) {
      if (m.value("type", "") == "volume" && m.value("name", "") == volume) return true;
    }
  }
  return false;
}

// How many layers an image has ("image_layers"; 2 when not said).
json& layer_counts(json& w) {
  if (!w.contains("image_layers")) w["image_layers"] = json::object();
  return w["image_layers"];
}
int layers_of(json& w, const std::string& image) { return layer_counts(w).value(image, 2); }
// The same, leaving the world as it is (a query changes nothing).
int layers_of(const json& w, const std::string& image) {
  return w.value("image_layers", json::object()).value(image, 2);
}

// The configuration assumed for an image that has no entry in "image_config", such as one a test
// merely listed under "images".
json default_image_config() {
  return {{"Entrypoint", {"/usr/local/bin/entrypoint.sh"}},
          {"Cmd", nullptr},
          {"Env", {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}},
          {"ExposedPorts", {{"22/tcp", json::object()}}},
          {"Labels", {{"us.brenmoor.dorvex.template", "abc"}}}};
}

// Null both when the member is absent and when create stored null for a container without -p, so
// callers test is_number() before they use it.
json port_of(const json& c) { return c.value("port", json()); }

// Podman is the default: a world without "flavour", or with a value other than "docker", behaves
// as Podman.
bool podman(const json& w) { return w.value("flavour", "podman") != "docker"; }

// A container's ID: its "id", else 64 hex digits made from its name.
std::string id_of(const std::string& name, const json& c) {
  if (c.contains("id")) return c["id"];
  // Each round hashes the name followed by the length so far ("0", "16", "32", "48"), carrying h
  // on, and adds the 16 hex digits of h, lowest first. Four rounds give 64 digits, and the same
  // name gives the same ID in every process, which matters because each call is a new one.
  std::uint64_t h = 1469598103934665603ULL;
  std::string out;
  while (out.size() < 64) {
    for (char ch : name + std::to_string(out.size())) h = (h ^ static_cast<unsigned char>(ch)) * 1099511628211ULL;
    static const char* digits = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) out += digits[(h >> (4 * i)) & 0xF];
  }
  return out.substr(0, 64);
}

// The container a reference names, as both engines resolve it: a full ID,
// then an exact name, then a unique ID prefix. Empty when none.
std::string resolve(json& w, const std::string& ref) {
  // An empty reference is a prefix of every ID, so without this check it would name the container
  // of a world that holds just one.
  if (ref.empty()) return {};
  for (auto& [name, c] : containers(w).items()) {
    if (id_of(name, c) == ref) return name;
  }
  if (containers(w).contains(ref)) return ref;
  std::string found;
  for (auto& [name, c] : containers(w).items()) {
    if (id_of(name, c).rfind(ref, 0) != 0) continue;
    // A second match makes the prefix ambiguous, which callers see as no container at all.
    if (!found.empty()) return {};
    found = name;
  }
  return found;
}

// The volume a name reaches: exact, else (Podman) a unique prefix.
std::string resolve_volume(json& w, const std::string& ref) {
  // The exact name is tried first, so "data" reaches the volume "data" even when "data2" exists.
  // With Podman and no "data", the prefix reaches "data2" if no other volume starts that way.
  if (has(list(w, "volumes"), ref)) return ref;
  if (!podman(w)) return {};
  std::string found;
  for (auto& v : list(w, "volumes")) {
    const std::string name = v;
    if (name.rfind(ref, 0) != 0) continue;
    if (!found.empty()) return {};
    found = name;
  }
  return found;
}

// The engine's own default network, which every engine has.
std::string default_network(const json& w) { return podman(w) ? "podman" : "bridge"; }
json& networks(json& w) {
  if (!w.contains("networks")) w["networks"] = json::object();
  return w["networks"];
}
// Read without adding the member, so that a read leaves the world as it was.
json networks_of(const json& w) { return w.value("networks", json::object()); }
// The default network is not stored in the world, so it is compared by name apart from the created
// ones.
bool network_exists(const json& w, const std::string& name) {
  return name == default_network(w) || networks_of(w).contains(name);
}
// A container made without --network stores none and counts as being on the default network of the
// world's flavour.
std::string network_of(const json& w, const json& c) { return c.value("network", default_network(w)); }

// "started" is set by the first successful start and is not cleared by a stop. That tells a
// stopped container ("exited") from one that has not yet run ("created").
std::string status_of(const json& c) {
  if (c.value("running", false)) return "running";
  return c.value("started", false) ? "exited" : "created";
}

// A container's "Config": Podman's holds the HOSTNAME it sets.
json config_of(const json& w, const json& c) {
  json config = {{"Image", c.value("image", "")}, {"Labels", c.value("labels", json::object())}};
  if (podman(w) && c.contains("hostname")) config["Env"] = json::array({"HOSTNAME=" + c.value("hostname", "")});
  return config;
}

// Builds the object that inspect prints for one container; the name and ID it shows come from the
// caller's resolved entry. Docker's form puts a slash before the name, Podman's does not.
json inspect_object(json& w, const std::string& name, const json& c) {
  json mounts = json::array();
  for (auto& m : c.value("mounts", json::array())) {
    json out = {{"Type", m.value("type", "")}, {"Destination", m.value("destination", "")}};
    // A volume is stored by name alone, so its host path is made up from the name here; a bind
    // mount already carries its source.
    if (m.value("type", "") == "volume") {
      out["Name"] = m.value("name", "");
      out["Source"] = "/var/lib/containers/storage/volumes/" + m.value("name", "") + "/_data";
    } else {
      out["Source"] = m.value("source", "");
    }
    mounts.push_back(out);
  }
  // The configured binding stays in HostConfig whatever the container's state, so a reader can
  // learn the port of a stopped container.
  json bindings = json::object();
  if (port_of(c).is_number()) {
    bindings["22/tcp"] = json::array({{{"HostIp", "127.0.0.1"}, {"HostPort", std::to_string(port_of(c).get<int>())}}});
  }
  // The live mapping, as `port` answers it: only while the container runs.
  json live = json::object();
  if (c.value("running", false) && bindings.contains("22/tcp")) live["22/tcp"] = bindings["22/tcp"];
  return {{"Id", id_of(name, c)},
          {"Image", c.value("image", "")},
          {"Name", podman(w) ? name : "/" + name},
          {"State", {{"Status", status_of(c)}}},
          {"Config", config_of(w, c)},
          {"HostConfig", {{"PortBindings", bindings}, {"NetworkMode", network_of(w, c)},
                          {"CapDrop", c.value("cap_drop", json::array())}}},
          {"NetworkSettings",
           {{"Networks", {{network_of(w, c), {{"NetworkID", network_of(w, c)}}}}}, {"Ports", live}}},
          {"Mounts", mounts}};
}

// Sets `key` in a list of "KEY=value" entries.
void set_env(json& env, const std::string& key, const std::string& value) {
  // The "=" is part of the match, so setting TERM leaves an entry such as TERMINFO=x alone. An
  // existing entry is replaced in its place, and a new key goes to the end.
  for (auto& e : env) {
    if (e.get<std::string>().rfind(key + "=", 0) == 0) {
      e = key + "=" + value;
      return;
    }
  }
  env.push_back(key + "=" + value);
}

std::string unquoted(std::string v) {
  // Takes off one surrounding pair of double quotes and leaves escapes inside as they are. The
  // size check keeps a lone quote character from counting as both ends.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

// What Podman's commit writes: the image's configuration with the
// container's own variables and labels over it, then the change lines
// (which set values, and cannot drop one).
json committed_config(json& w, const json& c, const std::vector<std::string>& options) {
  // The steps below go from weakest to strongest: image configuration, then the container's
  // values, then the change lines. Each overwrites the keys it shares with the one before, so
  // their order decides the result.
  json config = w.value("image_config", json::object()).value(c.value("image", ""), default_image_config());
  // An imported image's configuration holds just its "Changes", so the list of variables, and the
  // labels further down, may have to be made first.
  if (!config.contains("Env") || !config["Env"].is_array()) config["Env"] = json::array();
  set_env(config["Env"], "HOSTNAME", c.value("hostname", ""));
  set_env(config["Env"], "container", "podman");
  set_env(config["Env"], "TERM", "xterm");
  if (!config.contains("Labels") || !config["Labels"].is_object()) config["Labels"] = json::object();
  const json labels = c.value("labels", json::object());
  for (auto& [k, v] : labels.items()) config["Labels"][k] = v;
  // The options come in pairs, the flag and then its line, and only the line is read. For ENV A="b
  // c" the first blank splits off the word ENV, the first "=" after it splits off A, and unquoted
  // leaves b c as the value.
  for (size_t i = 0; i + 1 < options.size(); i += 2) {
    const std::string& line = options[i + 1];
    const size_t blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    const std::string rest = line.substr(blank + 1);
    const size_t eq = rest.find('=');
    if (word == "ENV") set_env(config["Env"], rest.substr(0, eq), unquoted(rest.substr(eq + 1)));
    if (word == "LABEL") config["Labels"][unquoted(rest.substr(0, eq))] = unquoted(rest.substr(eq + 1));
    // ENTRYPOINT and CMD must be written as JSON, such as ["sleep","5"]; other text makes the
    // parser throw.
    if (word == "ENTRYPOINT") config["Entrypoint"] = json::parse(rest);
    if (word == "CMD") config["Cmd"] = json::parse(rest);
    if (word == "USER") config["User"] = rest;
    if (word == "WORKDIR") config["WorkingDir"] = rest;
  }
  return config;
}

// Reads the options up to the image, then checks name, image and network before it stores the
// container. A refused creation therefore adds no container and does not advance the serial
// number.
WorldReply create(json& w, const std::vector<std::string>& a) {
  json c = {{"running", false}, {"labels", json::object()}, {"mounts", json::array()}, {"port", nullptr}};
  std::string name;
  std::string image;
  // An option whose value is a separate word needs a branch of its own here. An unknown option is
  // skipped by itself, and its value would then be taken for the image.
  for (size_t i = 1; i < a.size(); ++i) {
    const std::string& f = a[i];
    const bool has_value = i + 1 < a.size();
    if (f == "--name" && has_value) {
      name = a[++i];
    } else if (f == "--hostname" && has_value) {
      c["hostname"] = a[++i];
    } else if (f == "--restart" && has_value) {
      ++i;
    } else if (f == "--network" && has_value) {
      c["network"] = a[++i];
    } else if (f == "--label" && has_value) {
      const std::string l = a[++i];
      const size_t eq = l.find('=');
      // A label without "=" is stored with an empty value.
      c["labels"][l.substr(0, eq)] = eq == std::string::npos ? "" : l.substr(eq + 1);
    } else if (f == "-p" && has_value) {
      // 127.0.0.1:PORT:22/tcp
      const std::string p = a[++i];
      const size_t first = p.find(':');
      const size_t second = p.find(':', first + 1);
      c["port"] = std::stoi(p.substr(first + 1, second - first - 1));
    } else if (f == "-v" && has_value) {
      const std::string v = a[++i];
      const size_t colon = v.find(':');
      const std::string source = v.substr(0, colon);
      const std::string destination = v.substr(colon + 1);
      // A source that starts with "/" is a host path; any other non-empty source names a volume.
      if (!source.empty() && source[0] != '/') {
        c["mounts"].push_back({{"type", "volume"}, {"name", source}, {"destination", destination}});
        // A volume comes into being when it is first mounted, and one listed already is kept. It
        // is listed while the options are still being read, before the checks on name, image and
        // network.
        if (!has(list(w, "volumes"), source)) list(w, "volumes").push_back(source);
      } else {
        c["mounts"].push_back({{"type", "bind"}, {"source", source}, {"destination", destination}});
      }
    } else if (f == "--cap-drop" && has_value) {
      // Repeated --cap-drop options add up, in the order given.
      if (!c.contains("cap_drop")) c["cap_drop"] = json::array();
      c["cap_drop"].push_back(a[++i]);
    } else if (f == "--security-opt" && has_value) {
      // The engine reads a system call filter at the creation and keeps
      // what it read.
      const std::string opt = a[++i];
      // The filter is the one security option accepted. "seccomp=" has 8 characters, so the path
      // starts at index 8.
      if (opt.rfind("seccomp=", 0) != 0) return error("Error: invalid --security-opt: " + opt);
      const std::string path = opt.substr(8);
      // The path is UTF-8 text (a Windows profile folder may be any name).
      std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
      if (!in) return error("Error: opening seccomp profile failed: open " + path + ": no such file or directory");
      // With exceptions turned off, bad JSON comes back as a discarded value and becomes an engine
      // error instead of ending the process.
      json profile = json::parse(in, nullptr, false);
      if (profile.is_discarded() || !profile.is_object()) return error("Error: decoding seccomp profile failed");
      c["seccomp"] = profile;
    } else if (!f.empty() && f[0] != '-') {
      // The image; what follows is the entrypoint's arguments.
      image = f;
      // For "create --name box img sleep 5" the image is img and the command is ["sleep", "5"].
      // The loop must stop here, or options meant for the container's program would be read as the
      // engine's.
      if (i + 1 < a.size()) {
        c["command"] = std::vector<std::string>(a.begin() + static_cast<std::ptrdiff_t>(i) + 1, a.end());
      }
      break;
    }
  }
  if (name.empty()) return error("Error: no name");
  if (containers(w).contains(name)) return error("Error: the container name \"" + name + "\" is already in use");
  if (!has(list(w, "images"), image)) return error("Error: " + image + ": image not known");
  if (!network_exists(w, network_of(w, c))) {
    return error("Error: unable to find network with name or ID " + network_of(w, c) + ": network not found");
  }
  c["image"] = image;
  // The serial number goes into the hashed text, so a container made again under the same name
  // gets a new ID: box#1 first, box#2 after a removal. Callers can thus tell a recreated container
  // from the old one. The empty object passed to id_of makes it hash the text.
  const int serial = w.value("created", 0) + 1;
  w["created"] = serial;
  c["id"] = id_of(name + "#" + std::to_string(serial), json::object());
  containers(w)[name] = c;
  return ok(c["id"].get<std::string>() + "\n");
}

// The name must already be resolved to a stored container. Starting a running one succeeds without
// looking at its port.
WorldReply start(json& w, const std::string& name) {
  json& c = containers(w)[name];
  if (c.value("running", false)) return ok(name + "\n");
  if (port_of(c).is_number()) {
    const int port = port_of(c);
    // A port is claimed at the start and not at the creation, so two containers may share a number
    // as long as just one runs. "taken_ports" lists ports that count as held although no container
    // has them.
    bool taken = has(list(w, "taken_ports"), port);
    for (auto& [other, oc] : containers(w).items()) {
      if (other != name && oc.value("running", false) && port_of(oc) == port) taken = true;
    }
    if (taken) {
      return error("Error: unable to start container \"" + name + "\": cannot listen on the TCP port: listen tcp4 "
                   "127.0.0.1:" + std::to_string(port) + ": bind: address already in use");
    }
  }
  // Set after the port check, so a refused start leaves the container's earlier status as it was.
  c["running"] = true;
  c["started"] = true;
  return ok(name + "\n");
}

// The listing, in the --format asked for: the fields the program's
// listings use, the IDs in full.
WorldReply ps(json& w, const std::vector<std::string>& a) {
  // Lists containers in every state: -a is not looked for. Of several label filters the last one
  // applies.
  std::string label;
  std::optional<std::string> on_network;
  std::string format = "{{.Names}}|{{.State}}|{{.Ports}}";
  for (size_t i = 0; i + 1 < a.size(); ++i) {
    if (a[i] == "--filter" && a[i + 1].rfind("label=", 0) == 0) label = a[i + 1].substr(6);
    if (a[i] == "--filter" && a[i + 1].rfind("network=", 0) == 0) on_network = a[i + 1].substr(8);
    if (a[i] == "--format") format = a[i + 1];
  }
  std::string out;
  for (auto& [name, c] : containers(w).items()) {
    if (on_network && network_of(w, c) != *on_network) continue;
    if (!label.empty()) {
      const size_t eq = label.find('=');
      const std::string k = label.substr(0, eq);
      const json labels = c.value("labels", json::object());
      // A filter of "k" asks for the key alone, while "k=v" also compares the value.
      if (!labels.contains(k) || (eq != std::string::npos && labels[k] != label.substr(eq + 1))) continue;
    }
    // Podman lists a container's published ports whatever its state;
    // Docker only a running one's.
    std::string ports;
    if ((c.value("running", false) || podman(w)) && port_of(c).is_number()) {
      ports = "127.0.0.1:" + std::to_string(port_of(c).get<int>()) + "->22/tcp";
    }
    // Docker prints the labels as "k=v,k2=v2", Podman as "map[k:v k2:v2]".
    std::string labels;
    const json label_set = c.value("labels", json::object());
    for (const auto& [k, v] : label_set.items()) {
      const std::string value = v.is_string() ? v.get<std::string>() : v.dump();
      // The labels a=1 and b=2 become "a=1,b=2" for Docker and "map[a:1 b:2]" for Podman.
      labels += (labels.empty() ? "" : podman(w) ? " " : ",") + k + (podman(w) ? ":" : "=") + value;
    }
    if (podman(w)) labels = "map[" + labels + "]";
    const std::pair<const char*, std::string> fields[] = {{"{{.ID}}", id_of(name, c)},
                                                          {"{{.Networks}}", network_of(w, c)},
                                                          {"{{.Labels}}", labels},
                                                          {"{{.Names}}", name},
                                                          // Docker lists the reference a container was made
                                                          // with, which may name another image by now.
                                                          {"{{.Image}}", c.value("listed_image", c.value("image", ""))},
                                                          // Podman 4.3 lists its status text there.
                                                          {"{{.State}}", c.value("status_text", status_of(c))},
                                                          {"{{.Ports}}", ports},
                                                          {"{{.Size}}", c.value("size", "0B (virtual 0B)")}};
    std::string line = format;
    for (const auto& [field, value] : fields) {
      // The search goes on behind the inserted text, so a value that contains its own field name
      // cannot make the loop run forever.
      for (size_t at = line.find(field); at != std::string::npos; at = line.find(field, at + value.size())) {
        line.replace(at, std::string(field).size(), value);
      }
    }
    out += line + "\n";
  }
  return ok(out);
}

// network create [--label K=V] [-o OPT]... NAME, network ls [--filter
// label=K=V] --format {{.Name}}, network rm NAME (refused while in use).
WorldReply network(json& w, const std::vector<std::string>& a) {
  const std::string verb = a.size() > 1 ? a[1] : "";
  if (verb == "create" && a.size() > 2) {
    json n = {{"labels", json::object()}, {"options", json::array()}};
    // The options end before the last word, which is the network's name.
    for (size_t i = 2; i + 1 < a.size(); ++i) {
      if (a[i] == "--label") {
        const std::string l = a[++i];
        const size_t eq = l.find('=');
        n["labels"][l.substr(0, eq)] = eq == std::string::npos ? "" : l.substr(eq + 1);
      } else if (a[i] == "-o") {
        n["options"].push_back(a[++i]);
      }
    }
    const std::string name = a.back();
    // The default network's name is refused too, although it is not among the stored networks.
    if (network_exists(w, name)) return error("Error: network name " + name + " already used: network already exists");
    networks(w)[name] = n;
    return ok(name + "\n");
  }
  if (verb == "ls") {
    std::string label;
    for (size_t i = 2; i + 1 < a.size(); ++i) {
      if (a[i] == "--filter" && a[i + 1].rfind("label=", 0) == 0) label = a[i + 1].substr(6);
    }
    // The default network carries no labels here, so it is listed only when no label is asked for.
    std::string out = label.empty() ? default_network(w) + "\n" : "";
    const json all = networks_of(w);
    for (auto& [name, n] : all.items()) {
      const size_t eq = label.find('=');
      const json labels = n.value("labels", json::object());
      if (!label.empty() && (!labels.contains(label.substr(0, eq)) || labels[label.substr(0, eq)] != label.substr(eq + 1))) {
        continue;
      }
      out += name + "\n";
    }
    return ok(out);
  }
  if (verb == "rm" && a.size() == 3) {
    const std::string name = a[2];
    if (!networks_of(w).contains(name)) return error("Error: unable to find network with name or ID " + name + ": network not found");
    // Podman refuses while any container is on the network; Docker only
    // while a running one is (a stopped one then cannot start).
    for (auto& [cname, c] : containers(w).items()) {
      if (network_of(w, c) != name) continue;
      if (podman(w)) return error("Error: \"" + name + "\" has associated containers with it");
      if (c.value("running", false)) return error("Error response from daemon: error while removing network: network " + name + " has active endpoints");
    }
    networks(w).erase(name);
    return ok(name + "\n");
  }
  return error("Error: unknown network command");
}

WorldReply images(json& w, const std::vector<std::string>& a) {
  // An optional first word restricts the list to one repository. The colon is part of the match,
  // so "app" lists app:1 but not app2:1. Each line is the full reference, whatever format was
  // asked for.
  const std::string repo = a.size() > 1 && a[1][0] != '-' ? a[1] : "";
  std::string out;
  for (auto& ref : list(w, "images")) {
    const std::string r = ref;
    if (repo.empty() || r.rfind(repo + ":", 0) == 0) out += r + "\n";
  }
  return ok(out);
}

// An image's inspect object; the reference stands for its ID.
json image_object(const json& w, const std::string& ref) {
  // All layer entries are the same text; what a reader can use is their number.
  const json config = w.value("image_config", json::object()).value(ref, default_image_config());
  return {{"Id", ref},
          {"RootFS", {{"Type", "layers"}, {"Layers", json::array_t(layers_of(w, ref), "sha256:0")}}},
          {"Config", config}};
}

}  // namespace

// handled stays true for a command that is understood but fails, so its error is the answer. It
// turns false when no branch fits, including a known verb with a number of words that its branch
// does not take, and the caller then gives its default reply.
WorldReply apply_to_world(json& w, const std::vector<std::string>& a, bool& handled) {
  handled = true;
  const auto n = a.size();
  const std::string verb = n ? a[0] : "";
  // Every container reference resolves as the engines resolve it.
  auto find = [&](const std::string& ref) { return resolve(w, ref); };
  auto no_such = [](const std::string& name) { return error("Error: no such container " + name); };

  if (verb == "version") return ok("4.3.1\n");
  if (verb == "inspect" && n >= 2) {
    bool status_only = false;
    bool containers_only = false;
    std::vector<std::string> refs;
    for (size_t i = 1; i < n; ++i) {
      if (a[i] == "--format" && i + 1 < n) {
        // Just this format is honoured; another one is skipped with its value, and the full JSON
        // is printed.
        status_only = a[++i] == "{{.State.Status}}";
      } else if (a[i].rfind("--type", 0) == 0) {
        containers_only = true;
      } else {
        refs.push_back(a[i]);
      }
    }
    json objects = json::array();
    std::string statuses;
    std::string missing;
    for (const auto& ref : refs) {
      const std::string name = find(ref);
      // Without --type an image answers too, where no container does.
      if (name.empty() && !containers_only && !status_only && has(list(w, "images"), ref)) {
        objects.push_back(image_object(w, ref));
        continue;
      }
      if (name.empty()) {
        missing += "Error: no such object: \"" + ref + "\"\n";
        continue;
      }
      const json& c = containers(w)[name];
      statuses += status_of(c) + "\n";
      objects.push_back(inspect_object(w, name, c));
    }
    // References that were found are printed even when others are missing, and the exit code is
    // then 1. With nothing found, the JSON form still prints an empty array.
    const std::string out = status_only ? statuses : objects.empty() && !missing.empty() ? "[]\n" : objects.dump(2) + "\n";
    if (!missing.empty()) return {1, out, missing};
    return ok(out);
  }
  if (verb == "port" && n == 3) {
    const std::string name = find(a[1]);
    if (name.empty()) return no_such(a[1]);
    const json& c = containers(w)[name];
    // A stopped container answers as one without a port, because the mapping exists only while it
    // runs.
    if (!c.value("running", false) || !port_of(c).is_number()) return error("Error: no public port '22/tcp' published");
    return ok("127.0.0.1:" + std::to_string(port_of(c).get<int>()) + "\n");
  }
  // The verb, the NAME and the REF are three words and each --change adds two, so a well-formed
  // call has an odd count: commit --change "USER x" box img:1 has five.
  if (verb == "commit" && n >= 3 && n % 2 == 1) {
    // commit [--change C]... NAME REF
    const std::string name = find(a[n - 2]);
    if (name.empty()) return no_such(a[n - 2]);
    const std::string& ref = a[n - 1];
    // An existing reference is taken over: it stays listed once, and its layer count and
    // configuration are replaced.
    if (!has(list(w, "images"), ref)) list(w, "images").push_back(ref);
    const json& c = containers(w)[name];
    // One layer more than the image the container runs.
    const int depth = layers_of(w, c.value("image", "")) + 1;
    layer_counts(w)[ref] = depth;
    if (!w.contains("image_config")) w["image_config"] = json::object();
    w["image_config"][ref] = committed_config(w, c, std::vector<std::string>(a.begin() + 1, a.end() - 2));
    return ok("sha256:feed\n");
  }
  if (verb == "image" && n == 3 && a[1] == "inspect") {
    if (!has(list(w, "images"), a[2])) return error("Error: " + a[2] + ": image not known");
    return ok(json::array({image_object(w, a[2])}).dump(2) + "\n");
  }
  if (verb == "export" && n == 4 && a[1] == "--output") {
    const std::string name = find(a[3]);
    if (name.empty()) return no_such(a[3]);
    // If the file cannot be opened, the write does nothing and the flush reports failure, so the
    // one check below covers opening and writing.
    std::ofstream out(a[2], std::ios::binary | std::ios::trunc);
    out << "file system of " << name << "\n";
    if (!out.flush()) return error("Error: open " + a[2] + ": cannot write");
    return ok();
  }
  if (verb == "export" && n == 2) {
    const std::string name = find(a[1]);
    if (name.empty()) return no_such(a[1]);
    return ok("file system of " + name + "\n");
  }
  if (verb == "import" && n >= 3) {
    // import [--change C]... FILE|- REF: a one-layer image whose
    // configuration holds the change lines as given ("-": read from stdin).
    json changes = json::array();
    for (size_t i = 1; i + 2 < n; ++i) {
      if (a[i] == "--change") changes.push_back(a[++i]);
    }
    // A file is just opened to see that it exists; its content plays no part. With "-", reading
    // the input is left to the caller.
    if (a[n - 2] != "-" && !std::ifstream(a[n - 2])) return error("Error: open " + a[n - 2] + ": no such file or directory");
    if (!has(list(w, "images"), a[n - 1])) list(w, "images").push_back(a[n - 1]);
    // A flat image: the count starts again at 1, also for a reference that had more layers.
    layer_counts(w)[a[n - 1]] = 1;
    if (!w.contains("image_config")) w["image_config"] = json::object();
    w["image_config"][a[n - 1]] = {{"Changes", changes}};
    return ok("sha256:beef\n");
  }
  if (verb == "rename" && n == 3) {
    const std::string name = find(a[1]);
    if (name.empty()) return no_such(a[1]);
    if (containers(w).contains(a[2])) return error("Error: the container name \"" + a[2] + "\" is already in use");
    // A copy, since the erase below destroys the stored object. The ID is written into it first
    // because an ID derived from the name would otherwise change with the name.
    json c = containers(w)[name];
    c["id"] = id_of(name, c);  // a rename keeps the ID
    containers(w).erase(name);
    containers(w)[a[2]] = c;
    return ok();
  }
  if (verb == "create") return create(w, a);
  if ((verb == "start" || verb == "stop" || verb == "restart") && n == 2) {
    const std::string name = find(a[1]);
    if (name.empty()) return no_such(a[1]);
    if (verb == "stop") {
      containers(w)[name]["running"] = false;
      // The engine echoes the reference as it was given, which may be an ID, so start's own output
      // with the name is replaced below as well.
      return ok(a[1] + "\n");
    }
    // Without this, start would take the container for running and skip the port check. If that
    // check then fails, the container is left stopped.
    if (verb == "restart") containers(w)[name]["running"] = false;
    const WorldReply r = start(w, name);
    return r.exit == 0 ? ok(a[1] + "\n") : r;
  }
  if (verb == "rm" && n >= 2) {
    // Force is recognised as the first option only, and the container is the last word. Its
    // volumes stay listed, with -fv too.
    const bool force = a[1] == "-f" || a[1] == "-fv";
    const std::string name = find(a.back());
    // Both engines: a forced removal of a missing container succeeds.
    if (name.empty()) return force ? ok() : no_such(a.back());
    if (!force && containers(w)[name].value("running", false)) return error("Error: container is running");
    containers(w).erase(name);
    return ok(a.back() + "\n");
  }
  if (verb == "volume" && n >= 2 && a[1] == "ls") {
    // --filter dangling=false: the volumes some container mounts, which
    // exist although the world may not list them.
    const bool in_use = std::find(a.begin(), a.end(), "dangling=false") != a.end();
    // The set prints a volume once even when several containers mount it, and in sorted order.
    std::set<std::string> names;
    if (in_use) {
      for (auto& [name, c] : containers(w).items()) {
        for (auto& m : c.value("mounts", json::array())) {
          if (m.value("type", "") == "volume") names.insert(m.value("name", ""));
        }
      }
    } else {
      for (auto& v : list(w, "volumes")) names.insert(v.get<std::string>());
    }
    std::string out;
    for (const auto& v : names) out += v + "\n";
    return ok(out);
  }
  if (verb == "volume" && n >= 3 && a[1] == "rm") {
    // Both engines remove every volume they can and fail for the others.
    bool force = false;
    // Looked for before any removal, so -f counts for every volume wherever it stands.
    for (size_t i = 2; i < n; ++i) force = force || a[i] == "-f";
    std::string out, err;
    for (size_t i = 2; i < n; ++i) {
      if (a[i] == "-f") continue;
      const std::string volume = resolve_volume(w, a[i]);
      if (volume.empty()) {
        // With -f a missing volume is passed over silently and does not make the command fail.
        if (!force) err += "Error: no such volume " + a[i] + "\n";
        continue;
      }
      if (volume_in_use(w, volume)) {
        // Podman's --force removes the containers that use the volume.
        if (!force || !podman(w)) {
          err += "Error: volume " + a[i] + " is being used\n";
          continue;
        }
        // The names are gathered first, because erasing from the containers while iterating over
        // them would invalidate the iterator.
        std::vector<std::string> users;
        for (auto& [name, c] : containers(w).items()) {
          for (auto& m : c.value("mounts", json::array())) {
            if (m.value("type", "") == "volume" && m.value("name", "") == volume) users.push_back(name);
          }
        }
        for (const auto& u : users) containers(w).erase(u);
      }
      erase(list(w, "volumes"), volume);
      out += a[i] + "\n";
    }
    // The volumes that were removed stay removed and are named on stdout, even though the exit
    // code is 1.
    if (!err.empty()) return {1, out, err};
    return ok(out);
  }
  if (verb == "images") return images(w, a);
  if (verb == "network") return network(w, a);
  if (verb == "rmi" && n >= 2) {
    // Both engines remove every image they can and fail for the others.
    std::string out, err;
    for (size_t i = 1; i < n; ++i) {
      if (!has(list(w, "images"), a[i])) {
        err += "Error: " + a[i] + ": image not known\n";
      } else if (image_in_use(w, a[i])) {
        err += "Error: image used by a container: image is in use by a container\n";
      } else {
        erase(list(w, "images"), a[i]);
        out += "Untagged: " + a[i] + "\n";
      }
    }
    return {err.empty() ? 0 : 1, out, err};
  }
  if (verb == "ps") return ps(w, a);
  if (verb == "exec") {
    // Finds the container as the first word that is neither an option nor an option's value: in
    // "exec -u root box id", root is skipped with -u and box is looked up. The command after it is
    // not run; the answer is success with no output.
    for (size_t i = 1; i < n; ++i) {
      if (a[i][0] == '-') {
        // Options that take the next word as their value.
        if (a[i] == "--user" || a[i] == "-u" || a[i] == "--env" || a[i] == "-e" || a[i] == "--workdir" ||
            a[i] == "-w") {
          ++i;
        }
        continue;
      }
      if (find(a[i]).empty()) return no_such(a[i]);
      break;
    }
    return ok();
  }
  // The empty reply is a placeholder that the caller drops when handled is false.
  handled = false;
  return {};
}
