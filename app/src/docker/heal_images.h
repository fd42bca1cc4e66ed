#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
// others) and that no recreation holds; every failure is ignored.
void clean_up_heal_images();

// The lines of the engine's image listing that name images to remove:
// trimmed, not empty, not ending in ":<none>".
std::vector<std::string> heal_image_lines(std::string_view listing);

}  // namespace dorvex
