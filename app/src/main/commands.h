#pragma once

#include <functional>
#include <map>
#include <string>

#include "main/command.h"

namespace dorvex {

// The command table: every native command the page (or another caller of
// the bridge) can reach, by exact name.
std::map<std::string, CommandSpec, std::less<>> command_table();

}  // namespace dorvex
