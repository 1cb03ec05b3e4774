// The accept loop of an httplib server that may be told to stop at any moment. The library's
// stop() does nothing until its loop runs, and nothing but its loop closes the bound socket (its
// destructor does not), so a stop is settled here under one lock with the start of the loop:
// a stop that comes first closes the socket, and the loop never starts; a stop that comes after
// waits until the loop runs, or has ended, and then ends it. Every HTTP server of the tests
// serves through it.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include <httplib.h>
#include <unistd.h>

namespace quelt::serve {

class AcceptLoop {
 public:
  // `server` is bound already and outlives the loop.
  explicit AcceptLoop(httplib::Server& server) : server_(server) {}
  AcceptLoop(const AcceptLoop&) = delete;
  AcceptLoop& operator=(const AcceptLoop&) = delete;

  // Where each side stands once the lock has settled which came first: run() is to start the
  // library's loop, stop() is to wait until it runs. The two orders of what follows are both
  // possible, and a test holds one side here to play the other first.
  enum class Step { run_settled, stop_settled };
  using StepHook = std::function<void(Step)>;
  // Called at each step on that side's thread. Tests only, set before run() or stop() is called.
  void set_step_hook(StepHook hook) { step_hook_ = std::move(hook); }

  // Serves on the calling thread until stop(); false when the loop ended by itself.
  bool run() {
    {
      const std::lock_guard hold(mutex_);
      if (stop_requested_) return true;
      state_ = State::listening;
    }
    if (step_hook_) step_hook_(Step::run_settled);
    const bool ok = server_.listen_after_bind();
    const std::lock_guard hold(mutex_);
    state_ = State::returned;
    return ok || stop_requested_;
  }

  // Ends the loop from another thread, whether it runs already, is about to, or never will.
  void stop() {
    {
      const std::lock_guard hold(mutex_);
      if (stop_requested_) return;
      stop_requested_ = true;
      if (state_ == State::before) {
        close_bound_socket();
        return;
      }
    }
    if (step_hook_) step_hook_(Step::stop_settled);
    // The loop has begun or ended: the library's stop acts once it runs.
    while (!server_.is_running()) {
      {
        const std::lock_guard hold(mutex_);
        if (state_ == State::returned) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server_.stop();
  }

 private:
  enum class State { before, listening, returned };

  // The socket bind_to_port opened, closed as the loop would have closed it. The library keeps
  // it in a protected member, reached through a class of our own that derives from it.
  void close_bound_socket() {
    struct Bound : httplib::Server {
      static socket_t release(httplib::Server& server) {
        return (server.*(&Bound::svr_sock_)).exchange(INVALID_SOCKET);
      }
    };
    const socket_t sock = Bound::release(server_);
    if (sock != INVALID_SOCKET) ::close(sock);
  }

  httplib::Server& server_;
  StepHook step_hook_;
  std::mutex mutex_;
  State state_ = State::before;  // guarded by mutex_
  bool stop_requested_ = false;  // guarded by mutex_
};

// A bound server served on a thread of its own from construction until destruction.
class ServingThread {
 public:
  explicit ServingThread(httplib::Server& server)
      : loop_(server), thread_([this] { loop_.run(); }) {}
  ServingThread(const ServingThread&) = delete;
  ServingThread& operator=(const ServingThread&) = delete;
  ~ServingThread() {
    loop_.stop();
    thread_.join();
  }

 private:
  AcceptLoop loop_;
  std::thread thread_;
};

}  // namespace quelt::serve
