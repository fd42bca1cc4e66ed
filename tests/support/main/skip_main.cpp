// The main of the test programs that CTest runs as a whole (end-to-end and
// update tests): a run whose tests all passed but some skipped ends with 77,
// which CTest reports as a skip; a failure stays a failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  const int status = RUN_ALL_TESTS();
  if (status == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) return 77;
  return status;
}
