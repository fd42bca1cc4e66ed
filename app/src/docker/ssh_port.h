#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.h"

namespace dorvex {

inline constexpr std::uint16_t kSshPortFirst = 20000;
inline constexpr std::uint32_t kSshPortCount = 10000;

// Where the search for the name's port starts in the range: 64-bit FNV-1a
// of the name's bytes, modulo the range's size. The same name always starts
// at the same port, so a sandbox tends to get its old port back.
std::uint32_t ssh_port_start_offset(std::string_view name);

// The port tried at step `k` from `start`, wrapping from the range's end to
// its beginning.
std::uint16_t ssh_port_candidate(std::uint32_t start, std::uint32_t k);

// A loopback port that could be bound just now, tried from the name's start
// offset through the range; when all are taken, one the system assigns.
// The port is not held: the caller publishes it with the container.
Result<std::uint16_t> pick_ssh_port(std::string_view name);

}  // namespace dorvex
