/*
 * Feeds very deep or very long input to code that reads outside text: the bounded JSON parser, the
 * readers of inspect answers, the address check and the driver's request loop. nested() builds the
 * JSON, and kDepths lists depths right around json::kMaxDepth, where an error of one would show,
 * and up to a million, where unbounded recursion would exhaust the stack.
 */
#include "json/bounded.h"

#include <string>

#include <gtest/gtest.h>

#include "docker/container.h"
#include "main/facility_commands.h"
#include "platform/process.h"
#include "support/e2e.h"
#include "support/engine_fixture.h"

namespace dorvex {
namespace {

// `depth` nested arrays (or objects, or both by turns) around a number.
std::string nested(size_t depth, char kind) {
  std::string open, close;
  for (size_t i = 0; i < depth; ++i) {
    // Kind 'm' alternates and starts with an array, so nested(2, 'm') is [{"k":1}]. The closing
    // brackets are collected in opening order and therefore appended in reverse.
    const bool object = kind == '{' || (kind == 'm' && i % 2 == 1);
    open += object ? "{\"k\":" : "[";
    close += object ? '}' : ']';
  }
  return open + "1" + std::string(close.rbegin(), close.rend());
}

const size_t kDepths[] = {1, json::kMaxDepth - 1, json::kMaxDepth, json::kMaxDepth + 1, 1000, 100000, 1000000};

TEST(BoundedJson, RefusesEveryTextDeeperThanTheBoundAndReadsTheRest) {
  for (const size_t depth : kDepths) {
    for (const char kind : {'[', '{', 'm'}) {
      const std::string text = nested(depth, kind);
      const nlohmann::json doc = json::parse_bounded(text);
      EXPECT_EQ(doc.is_discarded(), depth > json::kMaxDepth) << depth << " " << kind;
      EXPECT_EQ(json::nests_deeper_than(text, json::kMaxDepth), depth > json::kMaxDepth) << depth << " " << kind;
    }
  }
  // Brackets in strings are text; an unclosed text is not JSON.
  EXPECT_EQ(json::parse_bounded("[\"" + std::string(100000, '[') + "\\\"{\"]").size(), 1u);
  EXPECT_TRUE(json::parse_bounded(std::string(100000, '[')).is_discarded());
  EXPECT_TRUE(json::parse_bounded("").is_discarded());
}

using DeepEngineAnswers = testing::EngineTest;

TEST_F(DeepEngineAnswers, AnInspectAnswerOfAnyDepthIsReadWithoutACrash) {
  engine_answers();
  for (const size_t depth : kDepths) {
    const std::string answer = "[{\"Name\":\"box\",\"State\":{\"Status\":\"running\"},\"Deep\":" + nested(depth, 'm') +
                               ",\"Mounts\":[]}]";
    engine_.on({"inspect", "box"}, {{.out = answer}});
    // The answer wraps the nested value in an array and an object, which adds two levels: a value
    // of depth kMaxDepth - 1 is already too deep here.
    const bool readable = depth + 2 <= json::kMaxDepth;
    auto objects = inspect_containers({"box"});
    ASSERT_TRUE(objects) << depth;
    // An answer that is too deep leaves the box out of the map; the call itself still succeeds.
    EXPECT_EQ(objects->count("box"), readable ? 1u : 0u) << depth;
    auto mounts = inspect_mounts("box");
    ASSERT_TRUE(mounts) << depth;
    EXPECT_TRUE(mounts->empty());
  }
}

TEST(DeepInput, AnOpenAddressOfAnyLengthIsCheckedWithoutACrash) {
  for (const size_t length : {size_t{2}, size_t{1000}, size_t{100 * 1024}, size_t{1024 * 1024}, size_t{16 << 20}}) {
    EXPECT_TRUE(check_open_address("https://" + std::string(length, 'a'))) << length;
    EXPECT_TRUE(check_open_address("mailto:" + std::string(length, '_'))) << length;
    EXPECT_TRUE(check_open_address("https://a" + std::string(length, '/'))) << length;
    // A host that starts with a hyphen and the file scheme are refused at every length, so long
    // input does not change the verdict.
    EXPECT_FALSE(check_open_address("https://-" + std::string(length, 'a'))) << length;
    EXPECT_FALSE(check_open_address("file://" + std::string(length, 'a'))) << length;
  }
}

TEST(DeepInput, TheDriverAnswersRequestLinesOfAnyDepth) {
  std::string lines;
  for (const size_t depth : kDepths) {
    lines += "{\"id\":0,\"cmd\":\"no_such_command\",\"args\":{\"x\":" + nested(depth, 'm') + "}}\n";
    lines += nested(depth, '[') + "\n";
  }
  lines += "{\"id\":1,\"cmd\":\"no_such_command\",\"args\":{}}\n";
  const ProcessOutput out = testing::driver_output(lines);
  EXPECT_EQ(out.exit_code, 0) << out.err.substr(0, 2000);
  size_t answers = 0;
  for (size_t at = out.out.find('\n'); at != std::string::npos; at = out.out.find('\n', at + 1)) {
    ++answers;
  }
  // Every line gets one answer, even a bare array that is no request: two lines for each of the 7
  // depths and the last one make 15.
  EXPECT_EQ(answers, 2 * std::size(kDepths) + 1);
  // The shallow last request has an id of its own, which proves that the driver still answers
  // after the deep lines.
  EXPECT_NE(out.out.find("\"id\":1,\"ok\":false"), std::string::npos);
}

}  // namespace
}  // namespace dorvex
