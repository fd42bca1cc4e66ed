#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace dorvex {

// The repository of the images a recreation commits.
inline constexpr const char* kHealRepository = "dorvex-halvik-heal";

// Each character (Unicode scalar value) of the name as one character:
// ASCII letters, digits, ".", "-" and "_" stay, every other becomes "-".
std::string tag_safe_chars(std::string_view name);

// "{tag}-{time stamp}": the name made tag-safe, without leading "." and
// "-", "snap" when nothing is left, cut to 96 characters.
std::string heal_image_tag(std::string_view name, std::uint64_t time_stamp);

// Keeps one recreation's heal image from the clean-up of every other
// recreation from before its commit until the recreation has ended: between
// its commit and its create no container uses the image, and the engine
// would let a clean-up remove it.
class [[nodiscard]] HealImagePin {
 public:
  explicit HealImagePin(std::string tag);
  ~HealImagePin();
  HealImagePin(const HealImagePin&) = delete;
  HealImagePin& operator=(const HealImagePin&) = delete;

 private:
  std::string tag_;
};

// Removes every heal image that no container uses (the engine refuses the
// others) and that no recreation holds, in one engine call of at most
// kMaxImagesRemovedAtOnce images (a garbled listing cannot make it run
// on); every failure is ignored.
void clean_up_heal_images();
inline constexpr std::size_t kMaxImagesRemovedAtOnce = 64;

// Whether a reference names a heal image: the repository (Podman puts
// "localhost/" before it), ":" and a tag of tag-safe characters.
bool is_heal_image_reference(std::string_view reference);

// The heal image a container runs (its configured image), "" when it runs
// another image.
std::string heal_image_of(const nlohmann::json& container);

// The lines of the engine's image listing that name images to remove:
// trimmed, not empty, not ending in ":<none>".
std::vector<std::string> heal_image_lines(std::string_view listing);

}  // namespace dorvex
