// Work left for after a command's answer.
#include "async/after_answer.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dorvex {
namespace {

using ::testing::ElementsAre;

TEST(AfterAnswer, WorkWaitsForTheAnswerAndRunsInOrderWhateverFails) {
  std::vector<std::string> done;
  {
    AfterAnswer later;
    after_answer([&] { done.push_back("first"); });
    after_answer([&] { throw std::runtime_error("refused"); });
    after_answer([&] {
      done.push_back("second");
      after_answer([&] { done.push_back("queued by work"); });
    });
    EXPECT_TRUE(done.empty());
    later.run();
    EXPECT_THAT(done, ElementsAre("first", "second", "queued by work"));
    after_answer([&] { done.push_back("left at the end"); });
  }
  // The scope's end runs what was still queued; with none open, work runs at once.
  EXPECT_EQ(done.back(), "left at the end");
  after_answer([&] { done.push_back("now"); });
  EXPECT_EQ(done.back(), "now");
}

TEST(AfterAnswer, AnInnerScopeKeepsItsOwnWork) {
  std::vector<std::string> done;
  AfterAnswer outer;
  after_answer([&] { done.push_back("outer"); });
  {
    AfterAnswer inner;
    after_answer([&] { done.push_back("inner"); });
  }
  EXPECT_THAT(done, ElementsAre("inner"));
  outer.run();
  EXPECT_THAT(done, ElementsAre("inner", "outer"));
}

}  // namespace
}  // namespace dorvex
