// The command runner against real children.
#include "shell/runner.h"

#include <gtest/gtest.h>

namespace tamblix::runner {
namespace {

TEST(Runner, ChecksExitStatusAndCapturesText) {
  EXPECT_FALSE(checked_run({"true"}));
  EXPECT_EQ(checked_run({"false"}), "Command '['false']' returned non-zero exit status 1.");
  EXPECT_EQ(text_capture({"echo", "a b"}), "a b\n");
  EXPECT_TRUE(capturing_probe({"true"}));
  EXPECT_FALSE(silent_probe({"false"}));
}

}  // namespace
}  // namespace tamblix::runner
