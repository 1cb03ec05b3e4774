/*
 * Errors keep their innermost message apart from the contexts added around it, which are appended
 * as they come, so the last one is the outermost.
 */
#include "error/error.hpp"

#include <cstdio>
#include <cstring>

#include <fmt/format.h>

namespace quelt {

Error Error::from_errno(int errnum) {
  // strerror_r (GNU form) is thread-safe and, unlike strerror, never shares its buffer.
  char buffer[256];
  // The GNU form may return a pointer to a fixed string and leave buffer untouched, so only the
  // returned pointer is read.
  const char* description = strerror_r(errnum, buffer, sizeof buffer);
  Error error(fmt::format("{} (os error {})", description, errnum), ErrorKind::os);
  error.errno_ = errnum;
  return error;
}

Error Error::unexpected_eof() {
  return Error("failed to fill whole buffer", ErrorKind::unexpected_eof);
}

Error Error::with_context(std::string context) const& {
  Error copy = *this;
  copy.contexts_.push_back(std::move(context));
  return copy;
}

Error Error::with_context(std::string context) && {
  contexts_.push_back(std::move(context));
  return std::move(*this);
}

std::string Error::text() const {
  std::string out;
  // With message "m" and contexts added as "a" then "b", the backward walk gives "b: a: m".
  for (auto it = contexts_.rbegin(); it != contexts_.rend(); ++it) {
    out += *it;
    out += ": ";
  }
  out += message_;
  return out;
}

const std::string& Error::outermost() const {
  // The reference points into this error, so it must not outlive it or a further with_context on
  // an rvalue.
  return contexts_.empty() ? message_ : contexts_.back();
}

void internal_error(std::string_view what) {
  std::string line = fmt::format("internal error: {}", what);
  std::fprintf(stderr, "%s\n", line.c_str());
  throw InternalError(line);
}

}  // namespace quelt
