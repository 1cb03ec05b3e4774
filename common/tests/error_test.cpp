/*
 * Checks how an error builds its one-line text from a message and the contexts added around it,
 * and how a broken internal rule is reported. The second part covers both an ordinary throw and
 * places where the exception cannot leave.
 */
#include "error/error.hpp"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace quelt {
namespace {

TEST(ErrorText, JoinsContextOutermostFirst) {
  // Contexts are added from the inside out, so the last one added comes first in the text.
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
  // Adding context changes the text but keeps the kind, so callers can still branch on it further
  // up.
  EXPECT_EQ(error.with_context("open x").kind(), ErrorKind::os);
}

TEST(ErrorText, WithoutContextOutermostIsTheMessage) {
  const Error error = Error::unexpected_eof();
  EXPECT_EQ(error.outermost(), "failed to fill whole buffer");
  EXPECT_EQ(error.kind(), ErrorKind::unexpected_eof);
}

TEST(InternalError, ThrowsItsLineAndPrintsIt) {
  testing::internal::CaptureStderr();
  std::string what;
  try {
    internal_error("route list holds more than 12 routes");
  } catch (const InternalError& e) {
    what = e.what();
  }
  EXPECT_EQ(what, "internal error: route list holds more than 12 routes");
  // The printed line ends with a newline that what() does not have.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "internal error: route list holds more than 12 routes\n");
}

// Where nothing may unwind (a destructor, a noexcept function), the process still ends, and the
// line says why.
TEST(InternalErrorDeathTest, EndsTheProcessWhereNothingMayUnwind) {
  // An exception leaving a noexcept function calls std::terminate, so no handler could report it.
  // The line has to be printed before the throw.
  const auto in_noexcept = []() noexcept { internal_error("finished twice"); };
  EXPECT_DEATH(in_noexcept(), "internal error: finished twice");
  struct Releases {
    Releases() = default;
    Releases(const Releases&) = delete;
    Releases& operator=(const Releases&) = delete;
    // Destructors are noexcept unless declared otherwise, so this one ends the process in the same
    // way.
    ~Releases() { internal_error("released twice"); }
  };
  EXPECT_DEATH({ const Releases held; }, "internal error: released twice");
}

}  // namespace
}  // namespace quelt
