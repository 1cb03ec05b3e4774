// An HTTP/1.1 server on 127.0.0.1 that bounds what one client may hold, for a router of our own.
// One thread reads and writes every connection (Boost.Beast over Asio, seen by no other file):
// a request head is refused past max_head_bytes (431) and must be complete head_deadline after
// the connection was taken or last answered (408); the router judges the head before any body is
// read; a body is read only when the router takes it, within max_body_bytes (413, whether its
// length is declared or chunked) and body_deadline. Requests the router trusts (the page's, with
// the token) and the others are answered by two separate sets of workers, each with a bounded
// queue: beyond it a request is answered 503 and its connection closed, so that clients
// without the token can neither hold the page's workers nor make the queues grow. An answer is
// written in one piece (head and body together, TCP_NODELAY set) within answer_deadline as a
// whole. Beyond max_connections the connection that matters least is closed: one that never
// completed a request first, the page's idle kept-alive ones last. No request is answered in
// parts: a Range header is ignored, and every answer is the whole of its body.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "serve/events.hpp"

namespace quelt::serve {

struct ServerLimits {
  // A request line and its headers; a browser's are a few kilobytes.
  std::size_t max_head_bytes = std::size_t{64} << 10;
  // From the moment a connection is taken, or its last answer was sent, to the end of its head.
  std::chrono::milliseconds head_deadline{5000};
  std::size_t max_body_bytes = std::size_t{1} << 20;
  // From the end of the head to the end of the body.
  std::chrono::milliseconds body_deadline{30000};
  // For the whole of one answer (and for each message of an event stream).
  std::chrono::milliseconds answer_deadline{30000};
  // Open connections; 0: a quarter of the descriptors the process may open, between 16 and 1024.
  std::size_t max_connections = 0;
  // Requests the router trusts answered at once (each worker is held only while its route
  // works: a command that runs on the task pool, or an event stream, holds none).
  std::size_t workers = 16;
  // Every other request answered at once.
  std::size_t open_workers = 4;
  // Requests waiting for a worker, for each of the two sets.
  std::size_t max_queued = 64;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // as sent: "GET", "POST", "HEAD" …
  std::string target;  // as sent
  std::string path;    // the target before any "?", percent-decoded
  std::string query;   // the target after the first "?", as sent
  Fields headers;      // in the order sent
  std::string body;    // empty until the router took it

  // The first value of a header (names compared without case), or nothing.
  std::optional<std::string_view> header(std::string_view name) const;
  // The first value of a query parameter, percent-decoded, or nothing.
  std::optional<std::string> query_value(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string content_type;
  Fields headers;  // besides Content-Type and Content-Length
  std::string body;
  // Set: the answer is this event stream (chunked), for as long as it is open.
  std::shared_ptr<Subscription> events{};
};

// What the router makes of a request head, before any of its body is read.
struct Verdict {
  // Answered at once with this, the body unread.
  std::optional<Response> answer{};
  // The request carries the page's token: answered by the page's workers, and its connection
  // kept longest.
  bool trusted = false;
  // Its body is read (else a request with a body is answered without reading it, and its
  // connection then closed).
  bool takes_body = false;
};

// Answers one request; callable from any thread, the first call counts. A request whose every
// Reply is dropped uncalled is answered 500.
class Reply {
 public:
  struct State;
  explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void operator()(Response response) const;

 private:
  std::shared_ptr<State> state_;
};

class Router {
 public:
  virtual ~Router() = default;
  // On the server's thread, quickly: the head alone (the body is empty).
  virtual Verdict admit(const Request& head) = 0;
  // On a worker: the admitted request, with its body when the verdict took it.
  virtual void answer(Request request, Reply reply) = 0;
};

class HttpServer {
 public:
  // `router` outlives the server.
  HttpServer(Router& router, ServerLimits limits = {});
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();

  // Binds 127.0.0.1:port, 0 for any free port, and answers the bound port.
  std::expected<int, Error> bind(int port);
  // Serves on the calling thread until stop(); false when serving ended by failing (or nothing
  // was bound). Returns once every connection is closed and no worker runs a route.
  bool serve();
  // Ends serve() from any thread, whether it runs already, is about to, or never will: when
  // stop() returns, the port takes no more connections.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A JSON text refusal, as every error of the server and the router is answered.
Response json_refusal(int status, std::string_view text);

}  // namespace quelt::serve
