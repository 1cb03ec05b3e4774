#include "pool/pool.hpp"

#include <sched.h>

namespace quelt::pool {

std::size_t available_parallelism() {
  // The cores this process may run on (taskset, cgroup cpusets), not every core of the machine.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

ThreadPool::ThreadPool(std::size_t workers) {
  const std::size_t count = std::max<std::size_t>(workers, 1);
  workers_.reserve(count);
  try {
    for (std::size_t i = 0; i < count; ++i)
      workers_.emplace_back([this] { work(); });
  } catch (...) {
    stop_and_join();  // the threads already started must end before the exception leaves
    throw;
  }
}

ThreadPool::~ThreadPool() {
  stop_and_join();
}

void ThreadPool::stop_and_join() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_)
    worker.join();
}

void ThreadPool::enqueue(std::function<void()> job) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void ThreadPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing is left to run
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();  // a packaged_task keeps its own exception: nothing escapes here
  }
}

Team::Team(std::size_t threads) {
  if (threads > 1) helpers_ = std::make_unique<ThreadPool>(threads - 1);
}

}  // namespace quelt::pool
