/*
 * Makes uniquely named temporary folders that are deleted with their object, and reads and writes
 * whole files as bytes. The constructor and the file helpers throw on failure, while the
 * destructor ignores errors.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace dorvex::testing {

TempDir::TempDir(const std::string& prefix) {
  // A fresh folder that nobody else made: create_directory fails on an
  // existing name, so a clash takes another name.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + "-";
    // sizeof counts the closing null as well: 37 - 1 leaves the 36 usable characters.
    for (int i = 0; i < 8; ++i) name += kChars[rng() % (sizeof kChars - 1)];
    std::error_code ec;
    if (std::filesystem::create_directory(base / name, ec)) {
      // Sets the mode to 0700 whatever the umask left.
      std::filesystem::permissions(base / name, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, ec);
      path_ = base / name;
      return;
    }
    // An existing folder makes create_directory return false with ec clear, which leads to the
    // next attempt; a set ec is a real error that another name would not cure.
    if (ec) throw std::runtime_error("cannot make a temporary folder: " + ec.message());
  }
  throw std::runtime_error("no free temporary folder name");
}

TempDir::~TempDir() {
  // Error codes throughout, since an exception leaving a destructor would end the program.
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links, so without the second test a link's target outside this folder
    // would get its mode changed. The mode is set before the iterator steps on, and so before it
    // opens that folder.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace dorvex::testing
