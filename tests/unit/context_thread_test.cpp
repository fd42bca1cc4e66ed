/*
 * Checks that run_on_big_stack() runs a callable on a separate, named thread with a large stack
 * and returns only once it has finished, so captured locals can be read straight afterwards, and
 * that exceptions reach the caller.
 */
#include "main/context_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

namespace dorvex {
namespace {

TEST(ContextThread, RunsTheWorkOnANamedThreadWithAnEightMebibyteStack) {
  size_t stack = 0;
  char name[16] = {};
  pthread_t caller = pthread_self();
  bool other_thread = false;
  const auto s = run_on_big_stack("app-context-builder", [&] {
    pthread_attr_t attr;
    // A failed ASSERT here leaves only the lambda; the checks after the call still run.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    other_thread = !pthread_equal(caller, pthread_self());
  });
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, kContextStackBytes);
  EXPECT_STREQ(name, "app-context-bui");  // cut to the system's 15 characters
}

TEST(ContextThread, CarriesAnExceptionBackToTheCaller) {
  EXPECT_THROW((void)run_on_big_stack("t", [] { throw std::runtime_error("boom"); }), std::runtime_error);
}

}  // namespace
}  // namespace dorvex
