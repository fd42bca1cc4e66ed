#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Where the program's Host blocks stand in the user's SSH client
// configuration, as pure functions over the file's text. ssh keeps the first
// value it reads for each setting, so the blocks come first in the file,
// before any of the user's settings, sections and includes; a "Host *" line
// of the program's follows them, so that whatever the user's file holds
// after it applies to every host as it did before. Each block is marked by
// a comment under its Host line and the "Host *" line by one under it: those
// lines are the program's, and everything else in the file is the user's,
// kept byte for byte, so taking the program's lines out gives the user's
// file back.
namespace dorvex::ssh_layout {

inline constexpr std::string_view kBlockMark = "# Dorvex Halvik Sandbox: this block is the program's";
inline constexpr std::string_view kEndMark =
    "# Dorvex Halvik Sandbox: the end of its blocks; what follows applies to every host";

// The settings of the program's blocks whose values never change, each line
// as written under the Host line; the block sets them whatever the user's
// "Host *" or Match sections say (ssh keeps the first value it reads).
inline constexpr std::string_view kFixedLines[] = {
    "IdentitiesOnly yes",
    "ProxyCommand none",
    "HashKnownHosts no",
    "StrictHostKeyChecking accept-new",
    // A remote command or a forced terminal breaks `ssh alias cmd`, scp,
    // sftp, rsync, git and an IDE's `ssh -T alias bash`.
    "RemoteCommand none",
    "RequestTTY auto",
    // The user's agent and display stay out of a sandbox; `-A` or `-X` on
    // the command line still forwards them.
    "ForwardAgent no",
    "ForwardX11 no",
    // Sent after the client's SendEnv, so the sandbox's shell gets a UTF-8
    // locale it has, whatever locale the client names.
    "SetEnv LANG=C.UTF-8 LC_ALL=C.UTF-8",
};
// The keywords of the block's lines whose values are the sandbox's.
inline constexpr std::string_view kValueKeywords[] = {"HostName",     "Port",          "User",
                                                      "IdentityFile", "HostKeyAlias", "UserKnownHostsFile"};

// An alias the state file records, with the key path its record names as a
// block writes it: a block of that alias that names that key is the
// program's, whatever the user added to it or after it.
struct Claim {
  std::string_view alias;
  std::string_view key;
};

// One of the program's blocks as it stands in the file: a Host line followed
// by the mark, by exactly the lines that earlier versions of the program
// wrote, or a claimed alias's block. It runs to the next line at which ssh
// starts a section.
struct ProgramBlock {
  std::string alias;
  std::optional<std::uint16_t> port;  // from its Port line
  std::string text;                   // its lines as they stand, line breaks included
  // The lines in it that are not the program's (the first line of each of
  // its settings in its own form), as they stand, without the blank lines
  // around them: the user's, kept when the block is written again.
  std::string user_lines;
};

struct Layout {
  std::vector<ProgramBlock> blocks;  // in the order of the file
  std::string user_text;             // everything else, byte for byte
};

Layout read_layout(std::string_view text, std::span<const Claim> claims = {});

// The line break of the program's lines: CR LF when the user's text ends its
// first line so, else LF.
std::string_view line_break_of(std::string_view user_text);

// The file with these blocks (each its text, ended by a line break) first,
// then the program's "Host *" line and the user's text; the user's text
// alone when there is no block.
std::string file_text(const std::vector<std::string>& blocks, std::string_view user_text);

// Whether one of the user's Host lines names the alias as one of its
// patterns, as ssh reads the line (the keyword in any case; a negated
// pattern names no host).
bool user_names_alias(std::string_view user_text, std::string_view alias);

}  // namespace dorvex::ssh_layout
