// quelt::Error: an innermost message plus the context added on the way out, shown outermost
// first joined by ": ". Every fallible function returns std::expected<T, Error>.
#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelt {

// What kind of failure an error is, for callers that must tell failures apart without
// reading their text. Most errors are `other`.
enum class ErrorKind {
  other,
  os,                 // an operating-system call failed; os_errno() holds its number
  unexpected_eof,     // an exact read met the end of the file
  nothing_to_remove,  // the strip found no silent object track to remove
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::other)
      : message_(std::move(message)), kind_(kind) {}

  // "{description} (os error {errnum})", the description being the system's own text.
  static Error from_errno(int errnum);
  // "failed to fill whole buffer": an exact read that met the end of the file.
  static Error unexpected_eof();

  // Adds one layer of context outside the layers already there.
  Error with_context(std::string context) const&;
  Error with_context(std::string context) &&;

  // The whole chain, outermost first, joined by ": ".
  std::string text() const;
  // Only the outermost layer (a warning line or a stored error text shows this).
  const std::string& outermost() const;
  // The innermost message, without any context.
  const std::string& message() const { return message_; }

  ErrorKind kind() const { return kind_; }
  int os_errno() const { return errno_; }

  bool operator==(const Error&) const = default;

 private:
  std::string message_;
  std::vector<std::string> contexts_;  // in the order they were added: innermost first
  ErrorKind kind_ = ErrorKind::other;
  int errno_ = 0;
};

// What `internal_error` throws; what() is "internal error: {what}". It ends the command whose
// work met it (the dispatcher answers it as an abnormal end) and leaves the application running.
class InternalError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// A broken invariant: a bug. The check runs in release builds too. Prints "internal error:
// {what}" on standard error and throws InternalError, so that only the work in progress ends; in
// a destructor or a noexcept function the exception ends the process, after that line.
[[noreturn]] void internal_error(std::string_view what);

}  // namespace quelt
