/*
 * Collects the names, host ports, volumes and networks already taken on the engine.
 * read_container_facts takes one listing whose columns facts_listing_args fixes, lets
 * lists_program_label decide whose ports count and has listed_host_ports expand them. The volumes
 * in use follow, and last an inspect of the labelled containers that listed no port. Any engine
 * call that fails ends the reading with an error, so the caller gets no partial facts.
 */
#include "docker/container_facts.h"

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "docker/container.h"
#include "docker/engine_query.h"
#include "docker/sandbox_volumes.h"
#include "docker/ssh_port.h"

namespace dorvex {
namespace {

// The listing's fields; the labels come last, since a label's value may
// hold the separator.
constexpr size_t kFields = 5;

void add_names(std::string_view list, std::set<std::string>& out) {
  for (std::string_view piece : text::split(list, ',')) {
    piece = text::trim(piece);
    if (!piece.empty()) out.emplace(piece);
  }
}

}  // namespace

std::vector<std::string> facts_listing_args() {
  return {"ps", "-a", "--no-trunc", "--format", "{{.ID}}|{{.Names}}|{{.Ports}}|{{.Networks}}|{{.Labels}}"};
}

std::set<std::uint16_t> listed_host_ports(std::string_view ports) {
  std::set<std::uint16_t> out;
  for (std::string_view piece : text::split(ports, ',')) {
    piece = text::trim(piece);
    const size_t arrow = piece.find("->");
    // An entry without an arrow, such as "22/tcp", is exposed but not published and takes no host
    // port.
    if (arrow == std::string_view::npos) continue;
    const std::string_view host = piece.substr(0, arrow);
    // The last colon is the one before the port, since an IPv6 address has colons of its own:
    // "[::1]:20018" gives "20018".
    const size_t colon = host.rfind(':');
    const std::string_view range = colon == std::string_view::npos ? host : host.substr(colon + 1);
    const size_t dash = range.find('-');
    std::uint16_t first = 0, last = 0;
    if (!text::parse_u16(range.substr(0, dash), first)) continue;
    if (dash == std::string_view::npos) {
      last = first;
    } else if (!text::parse_u16(range.substr(dash + 1), last) || last < first) {
      continue;
    }
    // The counter is wider than a port: a 16-bit one would wrap from 65535 to 0 and never pass a
    // `last` of 65535.
    for (std::uint32_t p = first; p <= last; ++p) {
      if (p != 0) out.insert(static_cast<std::uint16_t>(p));
    }
  }
  return out;
}

bool lists_program_label(std::string_view labels) {
  labels = text::trim(labels);
  // Five is the length of "map[" plus "]", so "map[]" leaves an empty list.
  if (labels.size() >= 5 && labels.substr(0, 4) == "map[" && labels.back() == ']') {
    labels = labels.substr(4, labels.size() - 5);
  }
  const std::string docker_form = kContainerLabel;
  std::string podman_form = docker_form;
  podman_form[podman_form.find('=')] = ':';
  for (std::string_view by_comma : text::split(labels, ',')) {
    for (std::string_view piece : text::split(by_comma, ' ')) {
      if (piece == docker_form || piece == podman_form) return true;
    }
  }
  return false;
}

Result<ContainerFacts> read_container_facts() {
  const RunResult listed = run_engine_query(facts_listing_args());
  if (!listed) return fail(listed.error().message);
  if (!listed.output().success()) return fail(kContainersUnreadable);
  ContainerFacts out;
  std::vector<std::string> portless;  // the program's containers that list no port
  const std::string listing = text::decode_utf8_lossy(listed.output().out);
  for (std::string_view line : text::lines(listing)) {
    std::vector<std::string_view> fields;
    size_t from = 0;
    // Only the first four bars separate fields; the rest of the line, further bars included, is
    // the label column.
    while (fields.size() + 1 < kFields) {
      const size_t bar = line.find('|', from);
      if (bar == std::string_view::npos) break;
      fields.push_back(line.substr(from, bar - from));
      from = bar + 1;
    }
    if (fields.size() + 1 < kFields) continue;
    fields.push_back(line.substr(from));
    add_names(fields[1], out.names);
    std::set<std::string> networks;
    add_names(fields[3], networks);
    for (const auto& network : networks) out.network_users[network] = 1;
    // Names and networks count for every container, so they are taken before this test; ports
    // count only for the program's own.
    if (!lists_program_label(fields[4])) continue;
    const auto ports = listed_host_ports(fields[2]);
    if (ports.empty()) {
      const std::string_view id = text::trim(fields[0]);
      if (!id.empty()) portless.emplace_back(id);
    }
    out.sandbox_ports.insert(ports.begin(), ports.end());
  }

  auto in_use = query_names({"volume", "ls", "--filter", "dangling=false", "--format", "{{.Name}}"}, kContainersUnreadable);
  if (!in_use) return std::move(in_use).take_error();
  for (const auto& v : *in_use) out.volume_users[v] = 1;

  auto stopped = inspect_containers_by_id(portless);
  if (!stopped) return std::move(stopped).take_error();
  for (const auto& c : *stopped) {
    // The listing's test compares pieces of text, which another label's value may imitate; the
    // inspect object settles it.
    if (has_program_label(c)) add_bound_ports(c, out.sandbox_ports);
  }
  return out;
}

}  // namespace dorvex
