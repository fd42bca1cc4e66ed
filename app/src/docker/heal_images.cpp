/*
 * Builds the tags of the images that recreations commit, recognizes references to such images and
 * removes the ones left over. A recreation holds a HealImagePin on its tag, and the clean-up skips
 * each tag that is held. Pins and clean-up meet in one process-wide set under one mutex, so a pin
 * has to be taken before the commit it protects.
 */
#include "docker/heal_images.h"

#include <algorithm>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "docker/container.h"

namespace dorvex {
namespace {

// The length of the UTF-8 sequence at the start of `s` that encodes one
// scalar value, or 1 for a byte that starts none (it then counts as one
// character of its own).
size_t scalar_length(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  // The lead byte's high bits give the length: 0xE1 >> 4 is 0xE, so 3 bytes. A continuation byte
  // matches no case and gives 0.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // A sequence cut off by the end of the text counts byte by byte, which also keeps the substr
  // below within bounds.
  if (n <= 1 || n > s.size()) return 1;
  if (!text::is_valid_utf8(s.substr(0, n))) return 1;
  return n;
}

bool tag_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

// The tags held by recreations under way. The mutex is also held through a
// whole clean-up, so a pin either comes first (and is seen) or waits for
// the clean-up to end (before its commit).
struct Pins {
  std::mutex mutex;
  // A multiset, so that a tag pinned twice stays held until both pins are gone.
  std::multiset<std::string> tags;
};

Pins& pins() {
  static Pins p;
  return p;
}

std::string tag_of(std::string_view reference) {
  const size_t colon = reference.rfind(':');
  return std::string(colon == std::string_view::npos ? std::string_view() : reference.substr(colon + 1));
}

}  // namespace

std::string tag_safe_chars(std::string_view name) {
  std::string out;
  while (!name.empty()) {
    const size_t n = scalar_length(name);
    // A character of several bytes gives a single "-": "hộp 1" becomes "h-p-1", although "ộ" takes
    // three bytes.
    out += n == 1 && tag_safe(name[0]) ? name[0] : '-';
    name.remove_prefix(n);
  }
  return out;
}

std::string heal_image_tag(std::string_view name, std::uint64_t time_stamp) {
  std::string t = tag_safe_chars(name);
  // The engines refuse a tag that starts with "." or "-"; a leading "_" is allowed and stays.
  const size_t keep = t.find_first_not_of(".-");
  t = keep == std::string::npos ? std::string() : t.substr(keep);
  if (t.empty()) t = "snap";
  // The text is pure ASCII by now, so the cut cannot split a character. With the hyphen and at
  // most 20 digits the tag has at most 117 characters, within the 128 that is_heal_image_reference
  // accepts.
  if (t.size() > 96) t.resize(96);
  return t + "-" + std::to_string(time_stamp);
}

HealImagePin::HealImagePin(std::string tag) : tag_(std::move(tag)) {
  Pins& p = pins();
  std::lock_guard lock(p.mutex);
  p.tags.insert(tag_);
}

HealImagePin::~HealImagePin() {
  Pins& p = pins();
  std::lock_guard lock(p.mutex);
  // Erasing by iterator drops one entry; erasing by value would also release another pin of the
  // same tag.
  if (auto it = p.tags.find(tag_); it != p.tags.end()) p.tags.erase(it);
}

std::vector<std::string> heal_image_lines(std::string_view listing) {
  std::vector<std::string> out;
  for (std::string_view line : text::lines(listing)) {
    line = text::trim(line);
    if (line.empty()) continue;
    if (line.size() >= 7 && line.substr(line.size() - 7) == ":<none>") continue;
    out.emplace_back(line);
  }
  return out;
}

bool is_heal_image_reference(std::string_view reference) {
  if (reference.rfind("localhost/", 0) == 0) reference.remove_prefix(10);
  const std::string_view repository(kHealRepository);
  // The size test asks for at least one character after the colon, so all_of below never passes an
  // empty tag.
  if (reference.size() <= repository.size() + 1 || reference.substr(0, repository.size()) != repository ||
      reference[repository.size()] != ':') {
    return false;
  }
  const std::string_view tag = reference.substr(repository.size() + 1);
  return tag.size() <= 128 && std::all_of(tag.begin(), tag.end(), tag_safe);
}

std::string heal_image_of(const nlohmann::json& container) {
  const auto config = container.find("Config");
  if (config == container.end() || !config->is_object()) return {};
  std::string image = inspect_text(*config, "Image");
  return is_heal_image_reference(image) ? image : std::string();
}

void clean_up_heal_images() {
  Pins& p = pins();
  std::lock_guard lock(p.mutex);
  const auto listing = engine_output({"images", kHealRepository, "--format", "{{.Repository}}:{{.Tag}}"});
  if (!listing) return;
  std::set<std::string> seen;
  std::vector<std::string> doomed;
  for (const std::string& image : heal_image_lines(*listing)) {
    if (doomed.size() == kMaxImagesRemovedAtOnce) break;
    // A repeated line is dropped here, so it takes no place under the limit.
    if (!is_heal_image_reference(image) || p.tags.count(tag_of(image)) || !seen.insert(image).second) continue;
    doomed.push_back(image);
  }
  remove_images(doomed);
}

}  // namespace dorvex
