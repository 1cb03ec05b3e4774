/*
 * Exercises three ways of running work on several threads: a pool that hands back a future per
 * task, a helper that runs numbered jobs and gathers their results by index, and a team that is
 * reused round after round. The tests count runs, record thread ids and use short sleeps to make
 * jobs overlap. They also fix what happens on failure: a thrown exception reaches the waiting
 * side, while the remaining work still runs. Zero threads is accepted throughout and the work
 * still gets done.
 */
#include "pool/pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "error/error.hpp"

namespace quelt::pool {
namespace {

TEST(ThreadPoolSubmit, ReturnsEachTasksResult) {
  ThreadPool pool(3);
  EXPECT_EQ(pool.size(), 3u);
  // Futures are kept in submission order and get() waits, so the order in which the workers finish
  // does not matter.
  std::vector<std::future<int>> results;
  for (int i = 0; i < 50; ++i)
    results.push_back(pool.submit([i] { return i * i; }));
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(results[static_cast<std::size_t>(i)].get(), i * i);

  // Move-only tasks and results.
  auto moved = pool.submit([p = std::make_unique<int>(7)] { return std::make_unique<int>(*p); });
  // The lambda owns a unique_ptr and cannot be copied, so the pool cannot keep its tasks in
  // something that needs copies, such as std::function.
  EXPECT_EQ(*moved.get(), 7);
}

TEST(ThreadPoolSubmit, NeverRunsMoreTasksThanWorkers) {
  ThreadPool pool(2);
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::vector<std::future<void>> results;
  for (int i = 0; i < 16; ++i) {
    results.push_back(pool.submit([&] {
      const int now = ++running;
      int seen = most.load();
      // Raises `most` to `now`. A failed exchange reloads `seen` with the current value, so the
      // loop ends once another task has recorded at least as much.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      --running;
    }));
  }
  // Waiting here also keeps the counters alive for the tasks: they are declared after the pool and
  // are therefore destroyed before it.
  for (auto& r : results)
    r.get();
  EXPECT_LE(most.load(), 2);
  // Only one is demanded, as the scheduler does not promise that two tasks ever overlap.
  EXPECT_GE(most.load(), 1);
}

TEST(ThreadPoolSubmit, ZeroWorkersMeansOne) {
  ThreadPool pool(0);
  EXPECT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool.submit([] { return 1; }).get(), 1);
}

TEST(ThreadPoolShutdown, FinishesQueuedTasksThenJoins) {
  std::atomic<int> done{0};
  {
    // A single slow worker probably still has tasks queued when the block ends, so the destructor
    // has to run them. `done` lives outside the block because tasks go on counting during that
    // destructor.
    ThreadPool pool(1);
    for (int i = 0; i < 20; ++i)
      pool.submit([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++done;
      });
  }
  EXPECT_EQ(done.load(), 20);
}

TEST(ThreadPoolJoin, DescribesATaskThatThrew) {
  ThreadPool pool(2);
  auto fine = pool.submit([] { return std::string("ok"); });
  auto failed = pool.submit([]() -> int { throw std::runtime_error("disk on fire"); });
  auto odd = pool.submit([] { throw 42; });
  auto broken = pool.submit([] { internal_error("route list holds more than 12 routes"); });
  // join() waits like get(), but returns the exception's text as an error instead of rethrowing.
  EXPECT_EQ(join(fine).value(), "ok");
  EXPECT_EQ(join(failed).error(), "disk on fire");
  // An int carries no what(), so a fixed text stands in.
  EXPECT_EQ(join(odd).error(), "unknown exception");
  EXPECT_EQ(join(broken).error(), "internal error: route list holds more than 12 routes");
  // The pool goes on working after a task failed.
  auto after = pool.submit([] { return 5; });
  EXPECT_EQ(join(after).value(), 5);
}

TEST(RunIndexed, ReturnsResultsInIndexOrder) {
  struct Case {
    std::size_t count;
    std::size_t workers;
  };
  // Covers no jobs at all, zero workers, and more workers than jobs.
  const Case cases[] = {{0, 4}, {1, 4}, {7, 1}, {100, 4}, {3, 0}, {5, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " jobs on " << c.workers << " workers");
    // The sleeps repeat in cycles of five: job 4 sleeps 400 µs and job 5 not at all, so a job can
    // finish before one with a lower index.
    const auto results = run_indexed(c.count, c.workers, [](std::size_t i) {
      // Later indices finish first.
      std::this_thread::sleep_for(std::chrono::microseconds(100 * (i % 5)));
      return std::to_string(i);
    });
    ASSERT_EQ(results.size(), c.count);
    for (std::size_t i = 0; i < c.count; ++i)
      EXPECT_EQ(results[i], std::to_string(i));
  }
}

TEST(RunIndexed, UsesAtMostTheGivenThreads) {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  run_indexed(64, 3, [&](std::size_t) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    const std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
    return 0;
  });
  EXPECT_LE(threads.size(), 3u);
  // The calling thread takes jobs as well and counts towards the limit of three.
  EXPECT_TRUE(threads.contains(std::this_thread::get_id()));
}

TEST(RunIndexed, RunsEveryJobThenThrowsTheFirstFailure) {
  std::atomic<int> ran{0};
  try {
    run_indexed(10, 3, [&](std::size_t i) {
      ++ran;
      // Whichever of the two throws first in time, the one with the lower index is reported: job
      // 2.
      if (i == 6 || i == 2) throw std::runtime_error("job " + std::to_string(i));
      return i;
    });
    FAIL() << "expected an exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "job 2");
  }
  EXPECT_EQ(ran.load(), 10);
}

TEST(RunIndexed, CanRunOnAPoolWorker) {
  // A one-worker pool whose only worker fans out: the helper's own threads do the work, so
  // nothing waits on the pool.
  ThreadPool pool(1);
  auto total = pool.submit([] {
    const auto parts = run_indexed(8, 4, [](std::size_t i) { return static_cast<int>(i); });
    int sum = 0;
    for (const int part : parts)
      sum += part;
    return sum;
  });
  // 0 + 1 + ... + 7 = 28.
  EXPECT_EQ(total.get(), 28);
}

TEST(TeamRun, RunsEveryJobOnceOnAtMostItsThreadsRoundAfterRound) {
  struct Case {
    std::size_t threads;
    std::size_t jobs;
  };
  const Case cases[] = {{1, 10}, {0, 3}, {4, 0}, {4, 1}, {4, 64}, {3, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.jobs << " jobs on " << c.threads << " threads");
    Team team(c.threads);
    EXPECT_EQ(team.size(), std::max<std::size_t>(c.threads, 1));
    for (int round = 0; round < 3; ++round) {
      // Sized once at construction, since atomics can be neither copied nor moved when a vector
      // grows. They start at zero.
      std::vector<std::atomic<int>> runs(c.jobs);
      std::mutex mutex;
      std::set<std::thread::id> threads;
      // run() has to return only after its jobs are done: they use locals of this round, and
      // `threads` is read below without the lock.
      team.run(c.jobs, [&](std::size_t job) {
        ++runs[job];
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        const std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      });
      for (const auto& r : runs)
        EXPECT_EQ(r.load(), 1);
      EXPECT_LE(threads.size(), team.size());
      // A team of one does its work on the calling thread. Without jobs the set would be empty,
      // hence the first condition.
      if (c.jobs > 0 && team.size() == 1) {
        EXPECT_EQ(threads, std::set{std::this_thread::get_id()});
      }
    }
  }
}

TEST(TeamRun, RunsTheRestWhenAJobThrowsAndThrowsItAfterwards) {
  Team team(3);
  std::atomic<int> ran{0};
  EXPECT_THROW(team.run(20,
                        [&](std::size_t job) {
                          ++ran;
                          if (job == 4) throw std::runtime_error("bad block");
                        }),
               std::runtime_error);
  // Job 4 is counted before it throws, and the other 19 still run.
  EXPECT_EQ(ran.load(), 20);
  // The team goes on working.
  ran = 0;
  team.run(5, [&](std::size_t) { ++ran; });
  EXPECT_EQ(ran.load(), 5);
}

}  // namespace
}  // namespace quelt::pool
