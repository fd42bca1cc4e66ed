#pragma once

#include <optional>
#include <string_view>

// What the installed OpenSSH client makes of the user's own configuration
// text: it follows the user's Include and Match lines as no reading of the
// text alone can.
namespace dorvex::ssh_client {

// Whether the client gives `name` a setting that it gives neither a name the
// text never mentions nor any name by default (`ssh -G` of each, the names'
// own expansions aside): true when the user's configuration resolves the
// name to something of the user's. None when no client answered: none installed, a
// configuration it refuses, or no answer within the time limit.
std::optional<bool> resolves_to_users(std::string_view user_text, std::string_view name);

}  // namespace dorvex::ssh_client
