// An environment variable set or cleared for the length of a test, and put back after it.
#pragma once

#include <optional>
#include <string>

namespace quelt::test {

class EnvVar {
 public:
  // `value` null clears the variable.
  EnvVar(const char* name, const char* value);
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;
  ~EnvVar();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace quelt::test
