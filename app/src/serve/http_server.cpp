#include "serve/http_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "assets/assets.hpp"
#include "fs/fs.hpp"
#include "json/json.hpp"

namespace quelt::serve {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// A quiet event stream still gets a comment line now and then, so a vanished listener is noticed.
constexpr std::chrono::seconds keep_alive_interval{15};
// After an answer given before the request's body was read, what the client still sends is read
// and dropped for a while before the connection closes: closed at once, the kernel would reset
// the connection, and a client still sending its body might lose the answer.
constexpr std::chrono::seconds linger_time{2};
constexpr std::uint64_t linger_bytes = std::uint64_t{4} << 20;
// Room in a connection's read buffer beyond the head bound, so that the head bound is met first.
constexpr std::size_t read_slack = 4096;

std::size_t default_max_connections() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  return std::clamp<std::size_t>(limit.rlim_cur / 4, 16, 1024);
}

// Tasks run by a fixed set of threads, with a bound on how many may wait.
class Lane {
 public:
  Lane(std::size_t threads, std::size_t max_queued)
      : threads_(std::max<std::size_t>(threads, 1)), max_queued_(max_queued) {}
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;
  ~Lane() { stop(); }

  void start() {
    for (std::size_t i = 0; i < threads_; ++i)
      workers_.emplace_back([this] { work(); });
  }

  // False, with the task dropped, when as many tasks wait already or the lane has stopped.
  bool submit(std::function<void()> task) {
    {
      const std::lock_guard hold(mutex_);
      if (stopping_ || queue_.size() >= max_queued_) return false;
      queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
  }

  // Drops the waiting tasks and joins the threads once each has finished the task it runs.
  void stop() {
    std::deque<std::function<void()>> dropped;
    {
      const std::lock_guard hold(mutex_);
      stopping_ = true;
      dropped.swap(queue_);
    }
    wake_.notify_all();
    for (auto& worker : workers_)
      worker.join();
    workers_.clear();
  }

 private:
  void work() {
    while (true) {
      std::function<void()> task;
      {
        std::unique_lock hold(mutex_);
        wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::size_t threads_;
  std::size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::vector<std::thread> workers_;
};

class Connection;

// The way from any thread back to the server's thread; shut before the server's io_context goes.
class Gate {
 public:
  explicit Gate(net::io_context::executor_type executor) : executor_(executor) {}

  // Runs `work` with the connection on the server's thread, if both are still there.
  template <typename Work>
  void post(const std::weak_ptr<Connection>& weak, Work work) {
    const std::lock_guard hold(mutex_);
    if (!open_) return;
    auto connection = weak.lock();
    if (!connection) return;
    net::post(executor_, [connection = std::move(connection), work = std::move(work)]() mutable {
      work(*connection);
    });
  }

  void shut() {
    const std::lock_guard hold(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  bool open_ = true;  // guarded by mutex_
  net::io_context::executor_type executor_;
};

// Which connections are closed first when there are too many: the lowest, and among equals the
// oldest.
enum class Standing {
  never_answered,  // waits for its first request head
  outside_answer,  // is written an answer to a request without the token, or read and dropped
  answered,        // waits for a further head; none of its requests carried the token
  page,            // waits for a further head; one of its requests carried the token
};

class Front;

// One client connection, handled on the server's thread only.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Front& front, tcp::socket socket, std::uint64_t arrival);

  void wait_for_head();
  // A route's answer to the request in hand.
  void answer(Response response);
  // The event stream has something to write, or has ended.
  void pump_events();
  void close();

  std::uint64_t arrival() const { return arrival_; }
  std::optional<Standing> standing;  // while the connection may be closed to make room

 private:
  const ServerLimits& limits() const;
  void on_head(beast::error_code ec);
  void on_body(beast::error_code ec);
  void hand_on(Request request);
  // The answer to the request in hand, and then the next request or the end of the connection.
  void write(Response response, bool close_after);
  void refuse(int status, std::string_view text);
  void on_written(beast::error_code ec, bool keep_alive);
  void linger();
  void discard();
  // Writes `text` as it is within the answer deadline, then calls `then` unless the write
  // failed (which closes the connection). Every write of bytes that are not a whole answer
  // takes this one way.
  void send(std::string text, void (Connection::*then)());
  void read_body();
  void start_stream(Response response);
  void stream_started();
  void write_chunk(std::string_view text);
  void keep_stream_alive();

  Front& front_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  net::steady_timer timer_;  // the head deadline; a quiet stream's keep-alive
  const std::uint64_t arrival_;
  std::uint64_t generation_ = 0;  // of the timer's wait, so that a late handler knows its own
  bool closed_ = false;
  bool reading_head_ = false;
  bool head_timed_out_ = false;
  bool answered_ = false;  // an answer was written whole
  bool trusted_ = false;   // one of its requests carried the token
  // The request in hand.
  std::optional<Request> request_;
  bool request_trusted_ = false;
  bool keep_alive_ = false;
  bool head_only_ = false;
  bool body_unread_ = false;
  std::optional<http::response<http::string_body>> out_;
  std::uint64_t lingered_ = 0;
  std::string sent_;      // what send() writes
  bool writing_ = false;  // send() is under way
  // The event stream.
  std::shared_ptr<Subscription> events_;
};

// Everything the server's thread holds, and the way in from other threads.
class Front {
 public:
  Front(Router& routes, ServerLimits bounds)
      : router(routes),
        limits(bounds),
        gate(std::make_shared<Gate>(io.get_executor())),
        page_lane(bounds.workers, bounds.max_queued),
        open_lane(bounds.open_workers, bounds.max_queued) {
    if (limits.max_connections == 0) limits.max_connections = default_max_connections();
  }
  Front(const Front&) = delete;
  Front& operator=(const Front&) = delete;
  ~Front() {
    gate->shut();
    page_lane.stop();
    open_lane.stop();
  }

  std::expected<int, Error> bind(int port);
  bool serve();
  void stop();

  // A connection that may be closed to make room, with its standing; and no longer.
  void mark(Connection& connection, Standing standing) {
    unmark(connection);
    connection.standing = standing;
    closable_.emplace(standing, connection.arrival());
  }
  void unmark(Connection& connection) {
    if (!connection.standing) return;
    closable_.erase({*connection.standing, connection.arrival()});
    connection.standing.reset();
  }
  void forget(Connection& connection) {
    unmark(connection);
    connections_.erase(connection.arrival());
  }

  bool is_stopping() const { return stop_requested_; }
  net::mutable_buffer scratch_buffer() { return net::buffer(scratch_); }

  Router& router;
  ServerLimits limits;
  net::io_context io{1};
  std::shared_ptr<Gate> gate;
  Lane page_lane;
  Lane open_lane;

 private:
  void wait_for_connections();
  // Takes every connection waiting; false when the listening socket failed.
  bool accept_all();
  void take(int fd);
  // Closes the connection that matters least; false when none may be closed.
  bool close_one();
  // Out of descriptors: a connection is closed, or the next one taken on the spare descriptor
  // and closed at once.
  void make_room();
  // On the server's thread, once stop() was asked for.
  void shut_down();
  void close_all();

  std::mutex mutex_;
  tcp::acceptor acceptor_{io};                // opened and closed under mutex_
  bool listening_ = false;                    // guarded by mutex_
  bool serving_ = false;                      // guarded by mutex_
  std::atomic<bool> stop_requested_ = false;  // set under mutex_
  bool failed_ = false;                       // the listening socket failed
  fs::File spare_;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections_;  // by arrival
  std::set<std::pair<Standing, std::uint64_t>> closable_;
  std::uint64_t arrivals_ = 0;
  // What a lingering connection's client still sends is read into this and dropped.
  std::array<char, 16384> scratch_{};
};

}  // namespace

struct Reply::State {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // A request that no route answered is not left waiting.
  ~State() {
    if (!done) deliver(json_refusal(500, "request failed"));
  }

  void deliver(Response response) {
    gate->post(connection, [response = std::move(response)](Connection& c) mutable {
      c.answer(std::move(response));
    });
  }

  std::shared_ptr<Gate> gate;
  std::weak_ptr<Connection> connection;
  std::atomic<bool> done = false;
};

namespace {

Connection::Connection(Front& front, tcp::socket socket, std::uint64_t arrival)
    : front_(front),
      stream_(std::move(socket)),
      buffer_(front.limits.max_head_bytes + read_slack),
      timer_(front.io),
      arrival_(arrival) {}

const ServerLimits& Connection::limits() const {
  return front_.limits;
}

void Connection::wait_for_head() {
  front_.mark(*this, !answered_ ? Standing::never_answered
                     : trusted_ ? Standing::page
                                : Standing::answered);
  request_.reset();
  request_trusted_ = false;
  keep_alive_ = false;
  head_only_ = false;
  body_unread_ = false;
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(limits().max_head_bytes));
  // Bounded once the head is judged: a declared length alone refuses nothing before that.
  parser_->body_limit(boost::none);
  reading_head_ = true;
  head_timed_out_ = false;
  stream_.expires_never();
  const auto generation = ++generation_;
  timer_.expires_after(limits().head_deadline);
  timer_.async_wait([self = shared_from_this(), generation](beast::error_code ec) {
    if (ec || self->closed_ || generation != self->generation_ || !self->reading_head_) return;
    self->head_timed_out_ = true;
    self->stream_.cancel();
  });
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t /*read*/) {
                            self->on_head(ec);
                          });
}

void Connection::on_head(beast::error_code ec) {
  reading_head_ = false;
  timer_.cancel();
  front_.unmark(*this);
  if (closed_) return;
  if (ec) {
    if (head_timed_out_) {
      // A connection that sent nothing since its last answer is only closed.
      if (buffer_.size() == 0) return close();
      return refuse(408, "request head not complete in time");
    }
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      return refuse(431, "request head too large");
    }
    if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
        ec.category() != http::make_error_code(http::error::bad_target).category()) {
      return close();
    }
    return refuse(400, "malformed request");
  }

  const auto& head = parser_->get();
  Request request{.method = std::string(head.method_string()),
                  .target = std::string(head.target()),
                  .path = {},
                  .query = {},
                  .headers = {},
                  .body = {}};
  const auto question = request.target.find('?');
  request.path = assets::percent_decode(std::string_view(request.target).substr(0, question));
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  for (const auto& field : head)
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  keep_alive_ = head.keep_alive();
  head_only_ = head.method() == http::verb::head;
  const bool body_follows = !parser_->is_done();

  Verdict verdict = front_.router.admit(request);
  request_trusted_ = verdict.trusted;
  body_unread_ = body_follows;
  if (verdict.answer) return write(std::move(*verdict.answer), body_follows);
  if (!body_follows || !verdict.takes_body) return hand_on(std::move(request));
  if (const auto length = parser_->content_length(); length && *length > limits().max_body_bytes) {
    return refuse(413, "request body too large");
  }
  request_ = std::move(request);
  // A client that asked whether to send its body is told to, and only here.
  if (beast::iequals(head[http::field::expect], "100-continue")) {
    return send("HTTP/1.1 100 Continue\r\n\r\n", &Connection::read_body);
  }
  read_body();
}

void Connection::read_body() {
  parser_->body_limit(std::uint64_t{limits().max_body_bytes});
  stream_.expires_after(limits().body_deadline);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t /*read*/) {
                     self->on_body(ec);
                   });
}

void Connection::on_body(beast::error_code ec) {
  stream_.expires_never();
  if (closed_) return;
  if (ec == http::error::body_limit) return refuse(413, "request body too large");
  if (ec == beast::error::timeout || ec == http::error::end_of_stream ||
      ec == http::error::partial_message) {
    return close();
  }
  if (ec) {
    if (ec.category() == http::make_error_code(http::error::bad_target).category()) {
      return refuse(400, "malformed request");
    }
    return close();
  }
  body_unread_ = false;
  request_->body = std::move(parser_->get().body());
  Request request = std::move(*request_);
  request_.reset();
  hand_on(std::move(request));
}

void Connection::hand_on(Request request) {
  auto state = std::make_shared<Reply::State>();
  state->gate = front_.gate;
  state->connection = weak_from_this();
  Lane& lane = request_trusted_ ? front_.page_lane : front_.open_lane;
  const bool queued = lane.submit(
      [&router = front_.router, request = std::move(request), reply = Reply(state)]() mutable {
        try {
          router.answer(std::move(request), reply);
        } catch (const std::exception& e) {
          reply(json_refusal(500, e.what()));
        } catch (...) {
          reply(json_refusal(500, "request failed"));
        }
      });
  if (!queued) {
    state->done = true;
    refuse(503, "too many requests waiting");
  }
}

void Connection::answer(Response response) {
  if (closed_) return;
  write(std::move(response), body_unread_);
}

void Connection::refuse(int status, std::string_view text) {
  write(json_refusal(status, text), true);
}

void Connection::write(Response response, bool close_after) {
  if (response.events) return start_stream(std::move(response));
  const bool keep_alive = keep_alive_ && !close_after && !front_.is_stopping();
  auto& out = out_.emplace(static_cast<http::status>(response.status), 11);
  if (!response.content_type.empty()) out.set(http::field::content_type, response.content_type);
  for (const auto& [name, value] : response.headers)
    out.set(name, value);
  out.content_length(response.body.size());
  if (!head_only_) out.body() = std::move(response.body);
  out.keep_alive(keep_alive);
  if (!request_trusted_) front_.mark(*this, Standing::outside_answer);
  stream_.expires_after(limits().answer_deadline);
  http::async_write(stream_, out,
                    [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
                      self->on_written(ec, keep_alive);
                    });
}

void Connection::on_written(beast::error_code ec, bool keep_alive) {
  front_.unmark(*this);
  stream_.expires_never();
  out_.reset();
  if (closed_) return;
  if (ec) return close();
  answered_ = true;
  trusted_ = trusted_ || request_trusted_;
  if (keep_alive) return wait_for_head();
  if (body_unread_) return linger();
  close();
}

void Connection::linger() {
  front_.mark(*this, Standing::outside_answer);
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_after(linger_time);
  discard();
}

void Connection::discard() {
  stream_.async_read_some(front_.scratch_buffer(),
                          [self = shared_from_this()](beast::error_code ec, std::size_t read) {
                            self->lingered_ += read;
                            if (ec || self->lingered_ >= linger_bytes) return self->close();
                            self->discard();
                          });
}

void Connection::send(std::string text, void (Connection::*then)()) {
  writing_ = true;
  sent_ = std::move(text);
  stream_.expires_after(limits().answer_deadline);
  net::async_write(stream_, net::buffer(sent_),
                   [self = shared_from_this(), then](beast::error_code ec, std::size_t) {
                     self->writing_ = false;
                     self->stream_.expires_never();
                     if (self->closed_) return;
                     if (ec) return self->close();
                     ((*self).*then)();
                   });
}

void Connection::start_stream(Response response) {
  events_ = std::move(response.events);
  std::string head = "HTTP/1.1 200 OK\r\n";
  if (!response.content_type.empty()) head += "Content-Type: " + response.content_type + "\r\n";
  for (const auto& [name, value] : response.headers)
    head += name + ": " + value + "\r\n";
  send(head + "Transfer-Encoding: chunked\r\n\r\n", &Connection::stream_started);
}

void Connection::stream_started() {
  events_->on_ready([gate = front_.gate, weak = weak_from_this()] {
    gate->post(weak, [](Connection& connection) { connection.pump_events(); });
  });
  pump_events();
}

void Connection::pump_events() {
  if (closed_ || !events_) return;
  // While a write is under way the events wait in the subscription, up to its bound.
  if (writing_) {
    if (events_->state() == Subscription::State::fell_behind) close();
    return;
  }
  auto taken = events_->take();
  // A listener this far behind is let go: it opens a new stream.
  if (taken.state == Subscription::State::fell_behind) return close();
  std::string text;
  for (const auto& event : taken.events)
    text += format_event(event);
  if (!text.empty()) return write_chunk(text);
  // The last chunk, empty, ends the stream.
  if (taken.state == Subscription::State::closed) return send("0\r\n\r\n", &Connection::close);
  keep_stream_alive();
}

void Connection::write_chunk(std::string_view text) {
  send(fmt::format("{:x}\r\n{}\r\n", text.size(), text), &Connection::pump_events);
}

void Connection::keep_stream_alive() {
  const auto generation = ++generation_;
  timer_.expires_after(keep_alive_interval);
  timer_.async_wait([self = shared_from_this(), generation](beast::error_code ec) {
    if (ec || self->closed_ || generation != self->generation_ || self->writing_) return;
    self->write_chunk(": keep-alive\n\n");
  });
}

void Connection::close() {
  if (closed_) return;
  const auto self = shared_from_this();
  closed_ = true;
  timer_.cancel();
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.close();
  events_.reset();
  front_.forget(*this);
}

std::expected<int, Error> Front::bind(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(Error::from_errno(errno));
  const auto fail = [fd](int error) {
    ::close(fd);
    return std::unexpected(Error::from_errno(error));
  };
  // SO_REUSEADDR alone: SO_REUSEPORT would let a second instance share the port instead of
  // failing.
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own form
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(errno);
  }
  // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
  const std::lock_guard hold(mutex_);
  if (stop_requested_ || listening_) {
    ::close(fd);
    return std::unexpected(Error(stop_requested_ ? "the server was stopped before it was bound"
                                                 : "the server is bound already"));
  }
  beast::error_code ec;
  acceptor_.assign(tcp::v4(), fd, ec);  // the acceptor owns the descriptor from here on
  if (ec) return fail(ec.value());
  listening_ = true;
  return ntohs(address.sin_port);
}

bool Front::serve() {
  {
    const std::lock_guard hold(mutex_);
    if (stop_requested_) return true;
    if (!listening_) return false;
    serving_ = true;
  }
  // Kept to be closed when the descriptors run out, so that a connection can still be taken
  // and closed rather than left to wake the server again and again.
  spare_ = fs::File(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  page_lane.start();
  open_lane.start();
  wait_for_connections();
  bool ok = true;
  try {
    io.run();
  } catch (...) {
    ok = false;
  }
  // Nothing is taken any more, every connection is closed, and the routes at work end.
  {
    const std::lock_guard hold(mutex_);
    beast::error_code ignored;
    acceptor_.close(ignored);
    listening_ = false;
  }
  close_all();
  page_lane.stop();
  open_lane.stop();
  // The handlers that the closing cancelled, and answers that came meanwhile, run and let go of
  // their connections.
  io.restart();
  try {
    io.poll();
  } catch (...) {
    ok = false;
  }
  spare_ = fs::File();
  const std::lock_guard hold(mutex_);
  serving_ = false;
  return ok && (!failed_ || stop_requested_);
}

void Front::stop() {
  const std::lock_guard hold(mutex_);
  stop_requested_ = true;
  if (!listening_) return;
  if (!serving_) {
    beast::error_code ignored;
    acceptor_.close(ignored);
    listening_ = false;
    return;
  }
  // The listening socket stays open until the server's thread is done with it: shut down, it
  // takes no more connections.
  ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
  net::post(io, [this] { shut_down(); });
}

void Front::shut_down() {
  close_all();
  io.stop();
}

void Front::close_all() {
  while (!connections_.empty()) {
    const auto connection = connections_.begin()->second;
    connection->close();
  }
}

void Front::wait_for_connections() {
  acceptor_.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
    if (stop_requested_) return;
    if (ec || !accept_all()) {
      if (stop_requested_) return;
      failed_ = true;
      io.stop();
      return;
    }
    wait_for_connections();
  });
}

bool Front::accept_all() {
  while (!stop_requested_) {
    const int fd =
        ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      take(fd);
      continue;
    }
    switch (errno) {
      case EAGAIN:
      case ENOBUFS:
      case ENOMEM:
        return true;
      case EMFILE:
      case ENFILE:
        make_room();
        continue;
      case EINTR:
      case ECONNABORTED:
      case EPROTO:
      case ENETDOWN:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case ENETUNREACH:
      case EPERM:
        continue;  // that connection failed, not the listening socket
      default:
        return false;
    }
  }
  return true;
}

void Front::take(int fd) {
  // Every answer leaves in one write: nothing waits for the acknowledgement of an earlier one.
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  tcp::socket socket(io);
  beast::error_code ec;
  socket.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  const auto arrival = arrivals_++;
  auto connection = std::make_shared<Connection>(*this, std::move(socket), arrival);
  connections_.emplace(arrival, connection);
  connection->wait_for_head();
  while (connections_.size() > limits.max_connections && close_one()) {
  }
}

bool Front::close_one() {
  if (closable_.empty()) return false;
  const auto found = connections_.find(closable_.begin()->second);
  if (found == connections_.end()) {
    closable_.erase(closable_.begin());
    return true;
  }
  const auto connection = found->second;
  connection->close();
  return true;
}

void Front::make_room() {
  if (close_one()) return;
  spare_ = fs::File();
  const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) ::close(fd);
  spare_ = fs::File(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

}  // namespace

void Reply::operator()(Response response) const {
  if (state_->done.exchange(true)) return;
  state_->deliver(std::move(response));
}

std::optional<std::string_view> Request::header(std::string_view name) const {
  const auto found = std::ranges::find_if(
      headers, [&](const auto& field) { return beast::iequals(field.first, name); });
  if (found == headers.end()) return std::nullopt;
  return std::string_view(found->second);
}

std::optional<std::string> Request::query_value(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const auto item = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const auto equals = item.find('=');
    if (assets::percent_decode(item.substr(0, equals)) != name) continue;
    return equals == std::string_view::npos ? std::string()
                                            : assets::percent_decode(item.substr(equals + 1));
  }
  return std::nullopt;
}

Response json_refusal(int status, std::string_view text) {
  return Response{.status = status,
                  .content_type = "application/json",
                  .headers = {},
                  .body = json::quote(text),
                  .events = {}};
}

struct HttpServer::Impl : Front {
  using Front::Front;
};

HttpServer::HttpServer(Router& router, ServerLimits limits)
    : impl_(std::make_unique<Impl>(router, limits)) {}

HttpServer::~HttpServer() = default;

std::expected<int, Error> HttpServer::bind(int port) {
  return impl_->bind(port);
}

bool HttpServer::serve() {
  return impl_->serve();
}

void HttpServer::stop() {
  impl_->stop();
}

}  // namespace quelt::serve
