#include "platform/loopback.h"

#include <gtest/gtest.h>

namespace dorvex::platform {
namespace {

TEST(LoopbackListener, HoldsItsPortUntilClosed) {
  auto first = LoopbackListener::open(0);
  ASSERT_TRUE(first) << first.error();
  const std::uint16_t port = first->port();
  EXPECT_NE(port, 0);

  // Held: nobody else gets the port.
  EXPECT_FALSE(LoopbackListener::open(port));

  // A moved listener still holds it; closing lets it go.
  LoopbackListener moved = std::move(*first);
  EXPECT_EQ(moved.port(), port);
  EXPECT_FALSE(LoopbackListener::open(port));
  moved.close();
  auto again = LoopbackListener::open(port);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->port(), port);
}

}  // namespace
}  // namespace dorvex::platform
