// The test process's descriptor limit lowered for a while (RLIMIT_NOFILE's soft limit), so that a
// test meets what a run that has few descriptors left meets.
#pragma once

#include <vector>

#include <sys/resource.h>

namespace quelt::test {

class DescriptorLimit {
 public:
  // Lowers the limit to `spare` descriptors past the highest one open now.
  explicit DescriptorLimit(int spare);
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  // Closes what use_up took and gives the limit back.
  ~DescriptorLimit();

  // The lowered limit: descriptors are numbered below it.
  int limit() const { return limit_; }
  // Opens the null device until only `left` descriptors are free under the limit.
  void use_up(int left);

 private:
  rlimit before_{};
  int limit_ = 0;
  std::vector<int> used_{};
};

}  // namespace quelt::test
