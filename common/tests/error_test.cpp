#include "error/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace quelt {
namespace {

TEST(ErrorText, JoinsContextOutermostFirst) {
  const Error error = Error("failed to fill whole buffer")
                          .with_context("read BWF time reference")
                          .with_context("probe a.wav");
  EXPECT_EQ(error.text(), "probe a.wav: read BWF time reference: failed to fill whole buffer");
  EXPECT_EQ(error.outermost(), "probe a.wav");
  EXPECT_EQ(error.message(), "failed to fill whole buffer");
}

TEST(ErrorText, OsErrorNamesItsNumber) {
  const Error error = Error::from_errno(ENOENT);
  EXPECT_EQ(error.text(), "No such file or directory (os error 2)");
  EXPECT_EQ(error.kind(), ErrorKind::os);
  EXPECT_EQ(error.os_errno(), ENOENT);
  EXPECT_EQ(error.with_context("open x").kind(), ErrorKind::os);
}

TEST(ErrorText, WithoutContextOutermostIsTheMessage) {
  const Error error = Error::unexpected_eof();
  EXPECT_EQ(error.outermost(), "failed to fill whole buffer");
  EXPECT_EQ(error.kind(), ErrorKind::unexpected_eof);
}

}  // namespace
}  // namespace quelt
