// A small pool of worker threads for work that blocks (file reads, analyses), so that the
// threads that answer requests stay free; a helper that runs N indexed jobs on threads of its
// own and returns their results in index order; and a team of threads kept for many short rounds
// of such jobs.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace quelt::pool {

// The cores this process may run on; 1 when that cannot be determined.
std::size_t available_parallelism();

class ThreadPool {
 public:
  // At least one worker.
  explicit ThreadPool(std::size_t workers);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Lets the workers finish every task already submitted, then joins them.
  ~ThreadPool();

  std::size_t size() const { return workers_.size(); }

  // Queues `task` and returns its result to come. An exception thrown by the task is kept in
  // the future and thrown again by get() (see join).
  template <typename F>
  std::future<std::invoke_result_t<std::decay_t<F>>> submit(F&& task) {
    using Result = std::invoke_result_t<std::decay_t<F>>;
    auto packaged = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(task));
    std::future<Result> result = packaged->get_future();
    enqueue([packaged] { (*packaged)(); });
    return result;
  }

 private:
  void enqueue(std::function<void()> job);
  void work();
  void stop_and_join();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// Waits for a task and gives its value, or the description of how it ended abnormally (the
// exception's what(), or "unknown exception") for texts such as "task join: {}".
template <typename T>
std::expected<T, std::string> join(std::future<T>& result) {
  try {
    if constexpr (std::is_void_v<T>) {
      result.get();
      return {};
    } else {
      return result.get();
    }
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("unknown exception"));
  }
}

// Runs job(0) … job(count − 1) on up to `max_workers` threads that belong to this call (so it
// can run from a pool worker without waiting on that pool), each thread taking the next index
// from a shared counter. Returns the results in index order once every job has finished. When
// jobs throw, the remaining indices still run and the exception of the lowest index is thrown.
template <typename F>
auto run_indexed(std::size_t count, std::size_t max_workers, F job)
    -> std::vector<std::invoke_result_t<F&, std::size_t>> {
  using Result = std::invoke_result_t<F&, std::size_t>;
  std::vector<std::optional<Result>> slots(count);
  std::vector<std::exception_ptr> failures(count);
  std::atomic<std::size_t> next{0};
  const auto drain = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      try {
        slots[i].emplace(job(i));
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  };
  const std::size_t threads =
      std::clamp<std::size_t>(max_workers, 1, std::max<std::size_t>(count, 1));
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t)
      helpers.emplace_back(drain);
    drain();  // the calling thread is the first worker
  }           // joins the helpers
  std::vector<Result> results;
  results.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (failures[i]) std::rethrow_exception(failures[i]);
    results.push_back(std::move(*slots[i]));
  }
  return results;
}

// The calling thread and a pool of helpers kept for the team's life, for work that comes in many
// short rounds of independent jobs (a block of a stream at a time), where starting threads for
// every round as `run_indexed` does would cost more than the jobs. Move-only; one round at a
// time.
class Team {
 public:
  // `threads` counts the calling thread: 1 (or 0) runs every job on it, with no helper.
  explicit Team(std::size_t threads);

  std::size_t size() const { return helpers_ ? helpers_->size() + 1 : 1; }

  // Runs job(0) … job(count − 1), each thread of the team taking the next index from a shared
  // counter, and returns once every job has finished; lower indices are taken first, so the
  // longest jobs go first. When jobs throw, the remaining indices still run and the first
  // exception caught is thrown.
  template <typename F>
  void run(std::size_t count, const F& job) {
    if (!helpers_ || count <= 1) {
      for (std::size_t i = 0; i < count; ++i)
        job(i);
      return;
    }
    std::atomic<std::size_t> next{0};
    std::mutex failed_mutex;
    std::exception_ptr failed;
    const auto drain = [&] {
      for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
        try {
          job(i);
        } catch (...) {
          const std::lock_guard lock(failed_mutex);
          if (!failed) failed = std::current_exception();
        }
      }
    };
    std::vector<std::future<void>> helping;
    const std::size_t helpers = std::min(helpers_->size(), count - 1);
    helping.reserve(helpers);
    for (std::size_t h = 0; h < helpers; ++h)
      helping.push_back(helpers_->submit(drain));
    drain();
    for (auto& helper : helping)
      helper.get();  // the drain catches every job's exception
    if (failed) std::rethrow_exception(failed);
  }

 private:
  std::unique_ptr<ThreadPool> helpers_;
};

}  // namespace quelt::pool
