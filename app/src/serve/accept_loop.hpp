// The accept loop of an HTTP server that may be told to stop at any moment. The library's stop()
// does nothing until its loop runs, so a stop that comes before is remembered here: either the
// loop sees it before it starts, or stop() waits until the loop runs and then ends it. The
// loopback host serves through it, and so does every HTTP server of the tests.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include <httplib.h>

namespace quelt::serve {

class AcceptLoop {
 public:
  // `server` is bound already and outlives the loop.
  explicit AcceptLoop(httplib::Server& server) : server_(server) {}
  AcceptLoop(const AcceptLoop&) = delete;
  AcceptLoop& operator=(const AcceptLoop&) = delete;

  // Serves on the calling thread until stop(); false when the loop ended by itself.
  bool run() {
    entered_ = true;
    if (stop_requested_) return true;
    const bool ok = server_.listen_after_bind();
    returned_ = true;
    return ok || stop_requested_;
  }

  // Ends the loop from another thread, whether it runs already, is about to, or never will.
  void stop() {
    stop_requested_ = true;
    if (!entered_) return;
    while (!server_.is_running() && !returned_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server_.stop();
  }

 private:
  httplib::Server& server_;
  std::atomic<bool> entered_ = false;
  std::atomic<bool> returned_ = false;
  std::atomic<bool> stop_requested_ = false;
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
