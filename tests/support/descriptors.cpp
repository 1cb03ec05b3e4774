/*
 * Finds the highest open number through /proc/self/fd, lowers the soft limit to just past it, and
 * can then fill the free numbers with /dev/null.
 */
#include "support/descriptors.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace quelt::test {

DescriptorLimit::DescriptorLimit(int spare) {
  int highest = 2;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const std::string name = entry.path().filename().native();
    int fd = 0;
    std::from_chars(name.data(), name.data() + name.size(), fd);
    highest = std::max(highest, fd);
  }
  EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &before_), 0);
  // The limit is one more than the largest number allowed: with 5 highest and 3 spare it is 9,
  // leaving 6, 7 and 8.
  limit_ = highest + 1 + spare;
  rlimit lowered = before_;
  lowered.rlim_cur = static_cast<rlim_t>(limit_);
  EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
}

DescriptorLimit::~DescriptorLimit() {
  for (const int fd : used_)
    ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &before_);
}

void DescriptorLimit::use_up(int left) {
  for (;;) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    used_.push_back(fd);
  }
  // The limit is reached here, so each close frees exactly one number.
  for (int i = 0; i < left && !used_.empty(); ++i) {
    ::close(used_.back());
    used_.pop_back();
  }
}

}  // namespace quelt::test
