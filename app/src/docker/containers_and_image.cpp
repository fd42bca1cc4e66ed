#include "docker/containers_and_image.h"

#include <string_view>

#include "common/text.h"
#include "docker/container.h"
#include "docker/engine_query.h"
#include "docker/sandbox_checks.h"
#include "docker/sandbox_volumes.h"

namespace dorvex {
namespace {

struct Listed {
  std::vector<std::string> ids;
  std::string image_of_name;  // the image column of the container so named
};

// Lines "ID|names|image"; a container of several names (Docker's legacy
// links) lists them with commas.
Listed parse_listing(const std::string& listing, const std::string& name) {
  Listed out;
  for (std::string_view line : text::lines(listing)) {
    line = text::trim(line);
    const size_t first = line.find('|');
    if (first == std::string_view::npos || first == 0) continue;
    out.ids.emplace_back(line.substr(0, first));
    const size_t second = line.find('|', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view names = line.substr(first + 1, second - first - 1);
    const std::string_view image = text::trim(line.substr(second + 1));
    for (std::string_view rest = names; !rest.empty();) {
      const size_t comma = rest.find(',');
      if (rest.substr(0, comma) == name) out.image_of_name = std::string(image);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return out;
}

}  // namespace

Result<ContainersAndImage> inspect_all_containers_and_image_of(const std::string& name) {
  const RunResult listed = run_engine_query({"ps", "-a", "--no-trunc", "--format", "{{.ID}}|{{.Names}}|{{.Image}}"});
  if (!listed) return fail(listed.error().message);
  if (!listed.output().success()) return fail(kContainersUnreadable);
  const Listed l = parse_listing(text::decode_utf8_lossy(listed.output().out), name);
  // An image column that could read as an option is not asked for.
  if (l.image_of_name.empty() || l.image_of_name.front() == '-') {
    auto containers = inspect_containers_by_id(l.ids);
    if (!containers) return std::move(containers).take_error();
    return ContainersAndImage{std::move(*containers), std::nullopt};
  }
  // Without --type the inspect takes the image too; the container IDs are
  // full, so none of them reads as another kind of object.
  std::vector<std::string> args = {"inspect"};
  args.insert(args.end(), l.ids.begin(), l.ids.end());
  args.push_back(l.image_of_name);
  auto objects = inspect_objects(args);
  if (!objects) return std::move(objects).take_error();
  ContainersAndImage out;
  std::vector<nlohmann::json> images;
  for (auto& o : *objects) {
    if (o.contains("State")) {
      out.containers.push_back(std::move(o));
    } else if (o.contains("RootFS")) {
      images.push_back(std::move(o));
    }
  }
  std::string runs;
  for (const auto& c : out.containers) {
    if (is_named(c, name)) runs = inspect_text(c, "Image");
  }
  for (const auto& image : images) {
    if (!runs.empty() && inspect_text(image, "Id") == runs) out.image = image_facts_from_object(image);
  }
  return out;
}

}  // namespace dorvex
