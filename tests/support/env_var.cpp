/*
 * Copies the old value before changing the variable, since setenv may overwrite what getenv points
 * to; an absent variable is unset again.
 */
#include "support/env_var.hpp"

#include <cstdlib>

namespace quelt::test {

EnvVar::EnvVar(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

EnvVar::~EnvVar() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace quelt::test
