/*
 * Runs the dispatch driver, the container engine and ssh as child processes for end-to-end tests,
 * and clears away what those tests leave in the engine. Driver calls go out as JSON lines on
 * standard input, and the lines that come back are matched to them by id. A child that cannot be
 * run becomes an exception, while a child that ran and failed is handed back as output, so callers
 * check success() themselves. The engine helpers share one command, taken from the environment at
 * each use.
 */
#include "support/e2e.h"

#include <chrono>
#include <cstdlib>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/text.h"

namespace dorvex::testing {

namespace {

// Sends the whole batch to one driver process and returns the answers in the order of the calls,
// whatever order they came in. The driver's exit status is not examined; a call left without an
// answer throws instead.
std::vector<DriverAnswer> run_driver(ProcessSpec spec,
                                     const std::vector<std::pair<std::string, nlohmann::json>>& calls) {
  // No child inherits the MCP token: the driver stands for the program as
  // the user started it, so it is given the test's own token explicitly.
  if (const char* token = std::getenv("DORVEX_MCP_TOKEN")) spec.set_env("DORVEX_MCP_TOKEN", token);
  RunOptions o;
  o.stdin_mode = StdinMode::Pipe;
  for (size_t i = 0; i < calls.size(); ++i) {
    // The id is the call's index, so the reply with id 1 lands in answers[1].
    o.stdin_data += nlohmann::json{{"id", i}, {"cmd", calls[i].first}, {"args", calls[i].second}}.dump() + "\n";
  }
  const RunResult r = run_process(spec, o);
  if (!r) throw std::runtime_error("driver: " + r.error().message);
  std::vector<DriverAnswer> answers(calls.size());
  std::vector<nlohmann::json> events;
  std::istringstream lines(r.output().out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    // An ordered parse keeps the keys of a returned value in the order the driver wrote them.
    const auto j = nlohmann::ordered_json::parse(line);
    if (j.contains("event")) {
      events.push_back(nlohmann::json::parse(line));
      continue;
    }
    // A reply without an id gets calls.size(), which the range check below rejects.
    const size_t id = j.value("id", calls.size());
    if (id >= calls.size()) throw std::runtime_error("driver answered an unknown call: " + line);
    DriverAnswer& answer = answers[id];
    answer.raw = line;
    answer.ok = j.value("ok", false);
    if (answer.ok) {
      answer.value = j["value"];
    } else {
      answer.error = j.value("error", "");
    }
  }
  for (DriverAnswer& answer : answers) {
    // Blank lines were skipped above, so an empty raw means that no reply came for this call.
    if (answer.raw.empty()) throw std::runtime_error("driver gave no answer; stderr: " + r.output().err);
    // Events carry no link to a call here, so every answer gets the events of the whole run.
    answer.events = events;
    answer.diagnostics = r.output().err;
  }
  return answers;
}

}  // namespace

std::vector<DriverAnswer> driver_calls(const std::vector<std::pair<std::string, nlohmann::json>>& calls,
                                       const std::vector<std::string>& driver_args) {
  ProcessSpec spec;
  spec.program = DISPATCH_DRIVER_PROGRAM;
  spec.args = driver_args;
  return run_driver(spec, calls);
}

DriverAnswer driver_call(const std::string& cmd, const nlohmann::json& args,
                         const std::vector<std::string>& driver_args) {
  return driver_calls({{cmd, args}}, driver_args).front();
}

// Passes the request lines through unparsed and returns the raw output. Unlike run_driver, it sets
// no token for the child.
ProcessOutput driver_output(const std::string& request_lines) {
  ProcessSpec spec;
  spec.program = DISPATCH_DRIVER_PROGRAM;
  RunOptions o;
  o.stdin_mode = StdinMode::Pipe;
  o.stdin_data = request_lines;
  o.max_output = 64 << 20;
  const RunResult r = run_process(spec, o);
  if (!r) throw std::runtime_error("driver: " + r.error().message);
  return r.output();
}

// Starts the driver as the last argument of another program: {"env", "A=1"} runs env with A=1 and
// then the driver's path. An empty wrapper throws at at(0).
DriverAnswer driver_call_via(const std::vector<std::string>& wrapper, const std::string& cmd,
                             const nlohmann::json& args) {
  ProcessSpec spec;
  spec.program = wrapper.at(0);
  spec.args.assign(wrapper.begin() + 1, wrapper.end());
  spec.args.push_back(DISPATCH_DRIVER_PROGRAM);
  return run_driver(spec, {{cmd, args}}).front();
}

std::string engine_cli() {
  const char* e = std::getenv("E2E_ENGINE");
  if (!e) throw std::runtime_error("run through tests/e2e/run-engine");
  return e;
}

ProcessOutput engine(const std::vector<std::string>& args, const std::string& stdin_data) {
  ProcessSpec spec;
  spec.program = engine_cli();
  spec.args = args;
  RunOptions o;
  if (!stdin_data.empty()) {
    o.stdin_mode = StdinMode::Pipe;
    o.stdin_data = stdin_data;
  }
  const RunResult r = run_process(spec, o);
  if (!r) throw std::runtime_error(engine_cli() + ": " + r.error().message);
  return r.output();
}

// Includes stopped containers. For "box", "box-preheal-1" matches but "box2-preheal-1" does not.
std::vector<std::string> backups_of(const std::string& sandbox) {
  std::vector<std::string> out;
  const std::string listed = engine({"ps", "-a", "--format", "{{.Names}}"}).out;
  for (auto line : text::lines(listed)) {
    if (std::string(line).starts_with(sandbox + "-preheal-")) out.emplace_back(line);
  }
  return out;
}

void remove_heal_images(const std::string& sandbox) {
  const auto images = engine({"images", "dorvex-halvik-heal", "--format", "{{.Repository}}:{{.Tag}}"});
  // Podman names the repository "localhost/dorvex-halvik-heal".
  for (auto line : text::lines(images.out)) {
    const std::string image(text::trim(line));
    if (image.find("dorvex-halvik-heal:" + sandbox + "-") != std::string::npos) engine({"rmi", image});
  }
}

void remove_container(const std::string& name, bool volumes) {
  // The program's networks it is on (and, with its volumes, the one named
  // after it), removed after it when no other container is on them.
  std::vector<std::string> networks;
  // Asked before the removal, since a removed container can no longer be inspected. A missing
  // container yields an empty list.
  const ProcessOutput on = engine({"container", "inspect", "--format",
                                   "{{range $name, $n := .NetworkSettings.Networks}}{{$name}}\n{{end}}", name});
  const std::string listed_networks = on.success() ? on.out : std::string();
  for (auto line : text::lines(listed_networks)) {
    if (text::trim(line).rfind("dorvex-halvik-net-", 0) == 0) networks.emplace_back(text::trim(line));
  }
  if (volumes) networks.push_back("dorvex-halvik-net-" + name);
  const auto remove_networks = [&] {
    for (const auto& n : networks) engine({"network", "rm", n});
  };
  // An engine busy with other work can fail a removal; one that is left
  // running is a failure of the test, not a container kept for ever.
  const std::vector<std::string> rm = engine_cli() == "podman" ? std::vector<std::string>{"rm", "-f", "-t", "0", name}
                                                               : std::vector<std::string>{"rm", "-f", name};
  // Success is judged by inspect no longer finding the container, not by the exit status of rm, so
  // a missing one passes at once. Five attempts are made, with four one-second waits between them.
  for (int attempt = 0;; ++attempt) {
    const ProcessOutput removed = engine(rm);
    if (!engine({"container", "inspect", "--format", "{{.Id}}", name}).success()) break;
    if (attempt == 4) throw std::runtime_error("the container " + name + " could not be removed: " + removed.err);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  remove_networks();
  if (!volumes) return;
  // Exact names only, without --force: Podman resolves a missing volume
  // name by a unique prefix, and its forced removal takes the containers
  // that use the volume (another run's, on a shared engine).
  const std::string listed = engine({"volume", "ls", "--format", "{{.Name}}"}).out;
  for (const std::string kind : {"home", "sshkeys"}) {
    const std::string volume = "dorvex-halvik-" + kind + "-" + name;
    // The newlines on both sides force a whole-line match, so "dorvex-halvik-home-a" is not found
    // inside "dorvex-halvik-home-ab". The one put before the list lets its first line match too.
    if (("\n" + listed).find("\n" + volume + "\n") != std::string::npos) engine({"volume", "rm", volume});
  }
}

ProcessOutput ssh_through_alias(const std::string& alias, const std::string& command) {
  const std::string home = std::getenv("HOME");
  ProcessSpec s;
  s.program = "ssh";
  // OpenSSH finds its default files through the account's home directory rather than HOME, so both
  // are named here. BatchMode makes it fail instead of waiting for a password.
  s.args = {"-F", home + "/.ssh/config", "-o", "UserKnownHostsFile=" + home + "/.ssh/known_hosts",
            "-o", "BatchMode=yes", "-o", "ConnectTimeout=10", alias, command};
  const RunResult r = run_process(s, {});
  if (!r) throw std::runtime_error("ssh: " + r.error().message);
  return r.output();
}

// Retries on any failure, including one of the command itself, so the command must bear repeating.
// After 30 failed attempts the last output is returned, not thrown.
ProcessOutput ssh_through_alias_when_up(const std::string& alias, const std::string& command) {
  ProcessOutput out;
  for (int attempt = 0; attempt < 30; ++attempt) {
    out = ssh_through_alias(alias, command);
    if (out.success()) break;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return out;
}

std::string unique_name(const std::string& prefix) {
  static thread_local std::mt19937 rng{std::random_device{}()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s = prefix + "-";
  // The subtraction leaves out the terminating null, giving 36 characters and about 2.2 billion
  // suffixes. Whether the name is already taken is not checked.
  for (int i = 0; i < 6; ++i) s += kChars[rng() % (sizeof kChars - 1)];
  return s;
}

}  // namespace dorvex::testing
