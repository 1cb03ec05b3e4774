// An HTTP server on 127.0.0.1 that bounds what one client may hold. The library answers the
// requests but reads no request head itself: it keeps every header line it reads, with no bound
// on their number, and reads a head on a worker with a timeout per read, so one client could grow
// the process without bound and a few slow or idle ones could hold every worker. Here one thread
// (the front) holds every connection that waits for a request head, with epoll: a head longer
// than max_head_bytes is refused with 431, a connection whose head is not complete by its
// deadline is closed, and beyond max_waiting waiting connections the oldest is closed. Only a
// complete head reaches a worker, which hands the library a stream that reads the buffered bytes
// before the socket; after the answer, a connection kept alive goes back to the front to wait
// for its next head.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>

#include <httplib.h>

#include "error/error.hpp"

namespace quelt::serve {

struct ServerLimits {
  // A request line and its headers; a browser's are a few kilobytes.
  std::size_t max_head_bytes = std::size_t{64} << 10;
  // From the moment a connection is taken, or its last answer was sent, to the end of its head.
  std::chrono::milliseconds head_deadline{5000};
  // Connections waiting for a head; 0: a quarter of the descriptors the process may open,
  // between 16 and 1024.
  std::size_t max_waiting = 0;
  // Requests answered at once (an event stream holds one for as long as it is open).
  std::size_t workers = 32;
};

class BoundedServer {
 public:
  explicit BoundedServer(ServerLimits limits = {});
  BoundedServer(const BoundedServer&) = delete;
  BoundedServer& operator=(const BoundedServer&) = delete;
  ~BoundedServer();

  // The routes and the settings of the handlers (body bound, timeouts of a read or a write). The
  // library's own bind, listen and stop are never called.
  httplib::Server& routes();

  // Binds 127.0.0.1:port, 0 for any free port, and answers the bound port.
  std::expected<int, Error> bind(int port);
  // Serves on the calling thread until stop(); false when serving ended by failing (or nothing
  // was bound). Returns once every request in flight has been answered.
  bool serve();
  // Ends serve() from any thread, whether it runs already, is about to, or never will: when
  // stop() returns, the port takes no more connections.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelt::serve
