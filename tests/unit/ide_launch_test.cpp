#include "installer/ide_launch.h"

#include <unistd.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_engine.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace dorvex {
namespace {

using ::testing::ElementsAre;

// The IDE's places are real files here (the fake engine stands in for the
// IDE and records its start); the host names them.
class IdeLaunch : public ::testing::Test {
 protected:
  IdeLaunch() : host_(std::make_shared<testing::FakeHost>()), scoped_(host_) {
    host_->dir_sep = '/';
    host_->kiro = {(dir_ / "first").string(), (dir_ / "second").string()};
  }
  // An IDE at place `i` that writes its calls to the fake engine's log,
  // led by the name of its place, so a start shows which place it was.
  void ide_at(size_t i) {
    std::ofstream(host_->kiro[i]) << "#!/bin/sh\nexec '" << testing::fake_engine_program().string() << "' place-" << i
                                  << " \"$@\"\n";
    std::filesystem::permissions(host_->kiro[i], std::filesystem::perms::owner_all);
    host_->file(host_->kiro[i]);
  }
  std::vector<std::vector<std::string>> starts(const testing::FakeEngine& e) const {
    for (int i = 0; i < 400 && e.call_args().empty(); ++i) ::usleep(25'000);
    return e.call_args();
  }

  testing::TempDir dir_;
  std::shared_ptr<testing::FakeHost> host_;
  platform::ScopedHost scoped_;
};

TEST_F(IdeLaunch, TheFirstPlaceWinsAndTheIdeGetsNoArguments) {
  testing::FakeEngine ide;
  ide_at(0);
  ide_at(1);
  ASSERT_TRUE(launch_kiro());
  EXPECT_THAT(starts(ide), ElementsAre(std::vector<std::string>{"place-0"}));
}

TEST_F(IdeLaunch, ALaterPlaceIsUsedWhenTheFirstIsEmpty) {
  testing::FakeEngine ide;
  ide_at(1);
  ASSERT_TRUE(launch_kiro());
  EXPECT_THAT(starts(ide), ElementsAre(std::vector<std::string>{"place-1"}));
}

TEST_F(IdeLaunch, NoIdeOrOneThatCannotStart) {
  const Status none = launch_kiro();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Không tìm thấy Kiro IDE trên máy này. Hãy cài Kiro trước.");

  std::ofstream(host_->kiro[0]) << "not a program";
  host_->file(host_->kiro[0]);
  const Status broken = launch_kiro();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Không mở được Kiro: Permission denied (os error 13)");
}

}  // namespace
}  // namespace dorvex
