#include "world.h"

#include <algorithm>

namespace {

using nlohmann::json;

WorldReply ok(std::string out = {}) { return {0, std::move(out), {}}; }
WorldReply error(std::string err) { return {1, {}, std::move(err) + "\n"}; }

json& containers(json& w) {
  if (!w.contains("containers")) w["containers"] = json::object();
  return w["containers"];
}
json& list(json& w, const char* key) {
  if (!w.contains(key)) w[key] = json::array();
  return w[key];
}
bool has(const json& array, const json& value) { return std::find(array.begin(), array.end(), value) != array.end(); }
void erase(json& array, const json& value) {
  array.erase(std::remove(array.begin(), array.end(), value), array.end());
}

bool image_in_use(json& w, const std::string& ref) {
  for (auto& [name, c] : containers(w).items()) {
    if (c.value("image", "") == ref) return true;
  }
  return false;
}

bool volume_in_use(json& w, const std::string& volume) {
  for (auto& [name, c] : containers(w).items()) {
    for (auto& m : c.value("mounts", json::array())) {
      if (m.value("type", "") == "volume" && m.value("name", "") == volume) return true;
    }
  }
  return false;
}

json port_of(const json& c) { return c.value("port", json()); }

std::string status_of(const json& c) {
  if (c.value("running", false)) return "running";
  return c.value("started", false) ? "exited" : "created";
}

json inspect_object(const std::string& name, const json& c) {
  json mounts = json::array();
  for (auto& m : c.value("mounts", json::array())) {
    json out = {{"Type", m.value("type", "")}, {"Destination", m.value("destination", "")}};
    if (m.value("type", "") == "volume") {
      out["Name"] = m.value("name", "");
      out["Source"] = "/var/lib/containers/storage/volumes/" + m.value("name", "") + "/_data";
    } else {
      out["Source"] = m.value("source", "");
    }
    mounts.push_back(out);
  }
  json bindings = json::object();
  if (port_of(c).is_number()) {
    bindings["22/tcp"] = json::array({{{"HostIp", "127.0.0.1"}, {"HostPort", std::to_string(port_of(c).get<int>())}}});
  }
  return {{"Name", name},
          {"State", {{"Status", status_of(c)}}},
          {"Config", {{"Image", c.value("image", "")}, {"Labels", c.value("labels", json::object())}}},
          {"HostConfig", {{"PortBindings", bindings}}},
          {"Mounts", mounts}};
}

WorldReply create(json& w, const std::vector<std::string>& a) {
  json c = {{"running", false}, {"labels", json::object()}, {"mounts", json::array()}, {"port", nullptr}};
  std::string name;
  std::string image;
  for (size_t i = 1; i < a.size(); ++i) {
    const std::string& f = a[i];
    const bool has_value = i + 1 < a.size();
    if (f == "--name" && has_value) {
      name = a[++i];
    } else if ((f == "--hostname" || f == "--restart") && has_value) {
      ++i;
    } else if (f == "--label" && has_value) {
      const std::string l = a[++i];
      const size_t eq = l.find('=');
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
      if (!source.empty() && source[0] != '/') {
        c["mounts"].push_back({{"type", "volume"}, {"name", source}, {"destination", destination}});
        if (!has(list(w, "volumes"), source)) list(w, "volumes").push_back(source);
      } else {
        c["mounts"].push_back({{"type", "bind"}, {"source", source}, {"destination", destination}});
      }
    } else if (!f.empty() && f[0] != '-') {
      image = f;
    }
  }
  if (name.empty()) return error("Error: no name");
  if (containers(w).contains(name)) return error("Error: the container name \"" + name + "\" is already in use");
  if (!has(list(w, "images"), image)) return error("Error: " + image + ": image not known");
  c["image"] = image;
  containers(w)[name] = c;
  return ok(name + "-id\n");
}

WorldReply start(json& w, const std::string& name) {
  json& c = containers(w)[name];
  if (c.value("running", false)) return ok(name + "\n");
  if (port_of(c).is_number()) {
    const int port = port_of(c);
    bool taken = has(list(w, "taken_ports"), port);
    for (auto& [other, oc] : containers(w).items()) {
      if (other != name && oc.value("running", false) && port_of(oc) == port) taken = true;
    }
    if (taken) {
      return error("Error: unable to start container \"" + name + "\": cannot listen on the TCP port: listen tcp4 "
                   "127.0.0.1:" + std::to_string(port) + ": bind: address already in use");
    }
  }
  c["running"] = true;
  c["started"] = true;
  return ok(name + "\n");
}

WorldReply ps(json& w, const std::vector<std::string>& a) {
  std::string label;
  for (size_t i = 0; i + 1 < a.size(); ++i) {
    if (a[i] == "--filter" && a[i + 1].rfind("label=", 0) == 0) label = a[i + 1].substr(6);
  }
  std::string out;
  for (auto& [name, c] : containers(w).items()) {
    if (!label.empty()) {
      const size_t eq = label.find('=');
      const std::string k = label.substr(0, eq);
      const json labels = c.value("labels", json::object());
      if (!labels.contains(k) || (eq != std::string::npos && labels[k] != label.substr(eq + 1))) continue;
    }
    std::string ports;
    if (c.value("running", false) && port_of(c).is_number()) {
      ports = "127.0.0.1:" + std::to_string(port_of(c).get<int>()) + "->22/tcp";
    }
    out += name + "|" + status_of(c) + "|" + ports + "\n";
  }
  return ok(out);
}

WorldReply images(json& w, const std::vector<std::string>& a) {
  const std::string repo = a.size() > 1 && a[1][0] != '-' ? a[1] : "";
  std::string out;
  for (auto& ref : list(w, "images")) {
    const std::string r = ref;
    if (repo.empty() || r.rfind(repo + ":", 0) == 0) out += r + "\n";
  }
  return ok(out);
}

}  // namespace

WorldReply apply_to_world(json& w, const std::vector<std::string>& a, bool& handled) {
  handled = true;
  const auto n = a.size();
  const std::string verb = n ? a[0] : "";
  auto exists = [&](const std::string& name) { return containers(w).contains(name); };
  auto no_such = [](const std::string& name) { return error("Error: no such container " + name); };

  if (verb == "version") return ok("4.3.1\n");
  if (verb == "inspect" && n >= 2) {
    const std::string& name = a.back();
    if (!exists(name)) return error("Error: no such object: \"" + name + "\"");
    const json& c = containers(w)[name];
    if (n >= 4 && a[1] == "--format" && a[2] == "{{.State.Status}}") return ok(status_of(c) + "\n");
    return ok(json::array({inspect_object(name, c)}).dump(2) + "\n");
  }
  if (verb == "port" && n == 3) {
    if (!exists(a[1])) return no_such(a[1]);
    const json& c = containers(w)[a[1]];
    if (!c.value("running", false) || !port_of(c).is_number()) return error("Error: no public port '22/tcp' published");
    return ok("127.0.0.1:" + std::to_string(port_of(c).get<int>()) + "\n");
  }
  if (verb == "commit" && n == 3) {
    if (!exists(a[1])) return no_such(a[1]);
    if (!has(list(w, "images"), a[2])) list(w, "images").push_back(a[2]);
    return ok("sha256:feed\n");
  }
  if (verb == "rename" && n == 3) {
    if (!exists(a[1])) return no_such(a[1]);
    if (exists(a[2])) return error("Error: the container name \"" + a[2] + "\" is already in use");
    containers(w)[a[2]] = containers(w)[a[1]];
    containers(w).erase(a[1]);
    return ok();
  }
  if (verb == "create") return create(w, a);
  if ((verb == "start" || verb == "stop" || verb == "restart") && n == 2) {
    if (!exists(a[1])) return no_such(a[1]);
    if (verb == "stop") {
      containers(w)[a[1]]["running"] = false;
      return ok(a[1] + "\n");
    }
    if (verb == "restart") containers(w)[a[1]]["running"] = false;
    return start(w, a[1]);
  }
  if (verb == "rm" && n >= 2) {
    const bool force = a[1] == "-f" || a[1] == "-fv";
    const std::string& name = a.back();
    if (!exists(name)) return no_such(name);
    if (!force && containers(w)[name].value("running", false)) return error("Error: container is running");
    containers(w).erase(name);
    return ok(name + "\n");
  }
  if (verb == "volume" && n >= 3 && a[1] == "rm") {
    for (size_t i = 2; i < n; ++i) {
      if (a[i] == "-f") continue;
      if (volume_in_use(w, a[i])) return error("Error: volume " + a[i] + " is being used");
      erase(list(w, "volumes"), a[i]);
    }
    return ok();
  }
  if (verb == "images") return images(w, a);
  if (verb == "rmi" && n == 2) {
    if (!has(list(w, "images"), a[1])) return error("Error: " + a[1] + ": image not known");
    if (image_in_use(w, a[1])) return error("Error: image used by a container: image is in use by a container");
    erase(list(w, "images"), a[1]);
    return ok("Untagged: " + a[1] + "\n");
  }
  if (verb == "ps") return ps(w, a);
  if (verb == "exec") return ok();
  handled = false;
  return {};
}
