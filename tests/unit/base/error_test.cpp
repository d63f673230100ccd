/*
 * Checks that Wrap chains errors into one colon-separated text, and that Is finds every wrapped
 * Sentinel by identity.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

const Sentinel ErrOuter("outer failed");
const Sentinel ErrInner("inner failed");

TEST(Error, WrappingKeepsEverySentinelAndReadsAsAChain) {
  Error inner = Wrap(ErrInner, "detail");
  Error outer = Wrap(ErrOuter, inner).Context("step");
  // Context is prepended outermost, and each wrapped layer adds its own text after a colon.
  EXPECT_EQ(outer.text(), "step: outer failed: inner failed: detail");
  EXPECT_TRUE(Is(outer, ErrOuter));
  EXPECT_TRUE(Is(outer, ErrInner));
  EXPECT_FALSE(Is(Error("inner failed"), ErrInner)) << "identity, never text, decides";
}

TEST(Error, SystemErrorNamesWhatFailed) {
  Error e = SystemError("open /nowhere", 2);
  EXPECT_EQ(e.text().rfind("open /nowhere: ", 0), 0u) << e.text();
  EXPECT_GT(e.text().size(), std::string("open /nowhere: ").size());
}

}  // namespace
}  // namespace qel
