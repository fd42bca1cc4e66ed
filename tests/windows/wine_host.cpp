#include <stdlib.h>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/host.h"

namespace dorvex {
namespace {

// The Windows host as it is, but for the Unix-style fixed places of the
// engines: Wine reads "/usr/bin/podman" as the build machine's own file
// (and starts it), where Windows would look on the current drive's root.
// It stands in for the whole test run, so no test reaches the build
// machine's own engines.
class WineHost final : public platform::Host {
 public:
  std::optional<std::string> env(const std::string& n) const override { return base_->env(n); }
  std::vector<std::pair<std::string, std::string>> environment() const override { return base_->environment(); }
  char dir_separator() const override { return base_->dir_separator(); }
  char path_list_separator() const override { return base_->path_list_separator(); }
  bool is_existing_file(const std::string& p) const override { return base_->is_existing_file(p); }
  bool exists(const std::string& p) const override { return base_->exists(p); }
  std::optional<std::vector<platform::DirEntry>> list_dir(const std::string& p) const override {
    return base_->list_dir(p);
  }
  std::optional<std::string> canonical_file_name(const std::string& p) const override {
    return base_->canonical_file_name(p);
  }
  std::string executable_file_name(Runtime r) const override { return base_->executable_file_name(r); }
  std::vector<std::string> fixed_candidates(Runtime r) const override {
    std::vector<std::string> out;
    for (auto& c : base_->fixed_candidates(r)) {
      if (c.front() != '/') out.push_back(std::move(c));
    }
    return out;
  }
  std::vector<std::string> engine_path_folders() const override { return base_->engine_path_folders(); }
  std::vector<std::string> docker_desktop_markers() const override { return base_->docker_desktop_markers(); }
  std::vector<std::string> cli_install_markers(Runtime r) const override { return base_->cli_install_markers(r); }
  std::optional<std::string> registry_path_query(const std::string& key) const override {
    return base_->registry_path_query(key);
  }
  std::optional<std::string> where(const std::string& name, bool step) const override {
    return base_->where(name, step);
  }
  bool console_bytes_are_latin1() const override { return base_->console_bytes_are_latin1(); }
  std::vector<std::string> kiro_candidates() const override { return base_->kiro_candidates(); }

 private:
  std::shared_ptr<const platform::Host> base_ = platform::windows_host();
};

class WineHostEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    scoped_ = std::make_unique<platform::ScopedHost>(std::make_shared<WineHost>());
    // The profile folder's name is not ASCII (run-wine), and the temporary
    // folder lies inside it; the test support (the fake engine's folder in
    // a narrow variable) keeps to ASCII, so the tests' temporary folders go
    // to one of their own. Tests that need other names make them inside.
    const wchar_t* temp = L"C:\\dorvex-tests-temp";
    std::filesystem::create_directories(temp);
    ::_wputenv_s(L"TEMP", temp);
    ::_wputenv_s(L"TMP", temp);
  }
  void TearDown() override { scoped_.reset(); }

 private:
  std::unique_ptr<platform::ScopedHost> scoped_;
};

[[maybe_unused]] ::testing::Environment* const kWineHost =
    ::testing::AddGlobalTestEnvironment(new WineHostEnvironment);

}  // namespace
}  // namespace dorvex
