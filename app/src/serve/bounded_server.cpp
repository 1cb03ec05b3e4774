#include "serve/bounded_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fs/fs.hpp"
#include "text/ascii.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace quelt::serve {

namespace {

using Clock = std::chrono::steady_clock;

// The epoll tags of the listening socket and of the wake-up descriptor; a waiting connection
// has a number of its own above them.
constexpr std::uint64_t listener_tag = 0;
constexpr std::uint64_t wake_tag = 1;
// How many bytes a worker reads from a socket at a time.
constexpr std::size_t read_chunk = 16384;

int poll_timeout_ms(Clock::duration left) {
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<std::int64_t>(ms, 60'000));
}

// Whether `fd` becomes ready for `events` within `timeout`; a hang-up or an error counts as
// ready, so the read or write that follows meets it.
bool ready(int fd, short events, Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    pollfd entry{.fd = fd, .events = events, .revents = 0};
    const int polled = ::poll(&entry, 1, poll_timeout_ms(deadline - Clock::now()));
    if (polled > 0) return true;
    if (polled == 0 || errno != EINTR) return false;
  }
}

// Finds where a request head ends, as the library reads one: after the request line, at the
// first line that is CRLF alone. Fed the growing bytes of one head, it looks at each byte once.
class HeadScan {
 public:
  std::optional<std::size_t> end_in(std::string_view bytes) {
    if (!request_line_seen_) {
      const auto newline = bytes.find('\n', from_);
      if (newline == std::string_view::npos) {
        from_ = bytes.size();
        return std::nullopt;
      }
      request_line_seen_ = true;
      from_ = newline;
    }
    const auto blank = bytes.find("\n\r\n", from_);
    if (blank != std::string_view::npos) return blank + 3;
    // The last two bytes may begin the end.
    from_ = std::max(from_, bytes.size() - std::min<std::size_t>(bytes.size(), 2));
    return std::nullopt;
  }

 private:
  bool request_line_seen_ = false;
  std::size_t from_ = 0;
};

// The length of the body that follows a request head, as its headers declare it: 0 without one;
// nullopt when it is not known beforehand (chunked) or not read the same by everyone (a length
// given twice or not in digits).
std::optional<std::uint64_t> declared_body(std::string_view head) {
  std::optional<std::uint64_t> length = 0;
  bool length_seen = false;
  head.remove_prefix(std::min(head.size(), head.find('\n') + 1));  // the request line
  while (!head.empty()) {
    const auto line = head.substr(0, head.find('\n'));
    head.remove_prefix(std::min(head.size(), line.size() + 1));
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const auto name = text::ascii_lower(line.substr(0, colon));
    const auto value = text::trim(line.substr(colon + 1));
    if (name == "transfer-encoding") return std::nullopt;
    if (name != "content-length") continue;
    if (length_seen) return std::nullopt;
    length_seen = true;
    length = text::parse_canonical_u64(value, UINT64_MAX);
  }
  return length;
}

struct Connection {
  fs::File socket;
  std::string bytes;  // read and not answered yet: a head, or its beginning, and what followed
  HeadScan scan;
  std::size_t head_length = 0;  // once the head is complete
};

// A connection whose request head the front has read, as the library reads it: the buffered
// bytes first, then the socket, each read and write waiting at most the server's timeouts.
class BufferedStream final : public httplib::Stream {
 public:
  BufferedStream(int fd, std::string bytes, Clock::duration read_timeout,
                 Clock::duration write_timeout)
      : fd_(fd),
        bytes_(std::move(bytes)),
        read_timeout_(read_timeout),
        write_timeout_(write_timeout) {}

  bool is_readable() const override {
    return offset_ < bytes_.size() || ready(fd_, POLLIN, read_timeout_);
  }

  bool is_writable() const override { return ready(fd_, POLLOUT, write_timeout_) && peer_open(); }

  ssize_t read(char* ptr, size_t size) override {
    if (offset_ == bytes_.size()) {
      bytes_.resize(read_chunk);
      offset_ = 0;
      const ssize_t got = receive(bytes_.data(), bytes_.size());
      bytes_.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
      if (got <= 0) return got;
    }
    const auto count = std::min(size, bytes_.size() - offset_);
    std::memcpy(ptr, bytes_.data() + offset_, count);
    offset_ += count;
    consumed_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* ptr, size_t size) override {
    while (is_writable()) {
      const ssize_t sent = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (sent >= 0) return sent;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    }
    return -1;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(::getsockname, ip, port);
  }
  socket_t socket() const override { return fd_; }

  // How many bytes the library has read.
  std::uint64_t consumed() const { return consumed_; }

  // What was read from the socket and not by the library: the start of the next request.
  std::string unread() && {
    bytes_.erase(0, offset_);
    return std::move(bytes_);
  }

 private:
  ssize_t receive(char* ptr, std::size_t size) const {
    while (ready(fd_, POLLIN, read_timeout_)) {
      const ssize_t got = ::recv(fd_, ptr, size, 0);
      if (got >= 0) return got;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    }
    return -1;
  }

  // As the library asks before it writes: not when the peer has closed or reset its side.
  bool peer_open() const {
    pollfd entry{.fd = fd_, .events = POLLIN, .revents = 0};
    if (::poll(&entry, 1, 0) <= 0) return true;
    char byte = 0;
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  void address_of(int (*name_of)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    std::array<char, INET_ADDRSTRLEN> text{};
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own form
    if (name_of(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET ||
        ::inet_ntop(AF_INET, &address.sin_addr, text.data(), text.size()) == nullptr) {
      ip.clear();
      port = 0;
      return;
    }
    ip = text.data();
    port = ntohs(address.sin_port);
  }

  int fd_;
  std::string bytes_;
  std::size_t offset_ = 0;
  std::uint64_t consumed_ = 0;
  Clock::duration read_timeout_;
  Clock::duration write_timeout_;
};

// The library's processing of one request, given a stream whose head the front has read.
class Processor final : public httplib::Server {
 public:
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;
  Processor() = default;
  ~Processor() override { svr_sock_ = INVALID_SOCKET; }

  // Answers the request at the start of `stream`; false when the connection is to be closed.
  bool answer(httplib::Stream& stream, bool last) {
    bool closed = false;
    return process_request(stream, last, closed, nullptr) && !closed;
  }

  // The library writes the body of an answer only while its listening socket is set, and ends
  // the bodies in flight when it is cleared: it is set to ours while we serve.
  void set_listening(int fd) { svr_sock_ = fd; }

  Clock::duration read_timeout() const {
    return std::chrono::seconds(read_timeout_sec_) + std::chrono::microseconds(read_timeout_usec_);
  }
  Clock::duration write_timeout() const {
    return std::chrono::seconds(write_timeout_sec_) +
           std::chrono::microseconds(write_timeout_usec_);
  }
};

std::size_t default_max_waiting() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  return std::clamp<std::size_t>(limit.rlim_cur / 4, 16, 1024);
}

// A refusal sent without waiting, on a connection about to be closed: it reaches a client that
// is still reading.
void send_refusal(int fd, std::string_view status, std::string_view reason) {
  const auto body = fmt::format("\"{}\"", reason);
  const auto message = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      status, body.size(), body);
  [[maybe_unused]] const auto sent =
      ::send(fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

struct BoundedServer::Impl {
  explicit Impl(ServerLimits limits_in) : limits(limits_in) {
    if (limits.max_waiting == 0) limits.max_waiting = default_max_waiting();
    limits.workers = std::max<std::size_t>(limits.workers, 1);
  }

  std::expected<int, Error> bind(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(Error::from_errno(errno));
    fs::File socket(fd);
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
      return std::unexpected(Error::from_errno(errno));
    }
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd < 0) return std::unexpected(Error::from_errno(errno));
    const std::lock_guard hold(mutex);
    if (stop_requested) return std::unexpected(Error("the server was stopped before it was bound"));
    listener = std::move(socket);
    wake_up = fs::File(wake_fd);
    return ntohs(address.sin_port);
  }

  void stop() {
    const std::lock_guard hold(mutex);
    stop_requested = true;
    if (!listener.is_open()) return;
    if (!serving) {
      listener = fs::File();
      return;
    }
    // The listening socket stays open until serve() is done with it: shut down, it takes no
    // more connections and wakes the front.
    ::shutdown(listener.fd(), SHUT_RDWR);
    wake();
  }

  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_up.fd(), &one, sizeof one);
  }

  bool serve() {
    {
      const std::lock_guard hold(mutex);
      if (stop_requested) return true;
      if (!listener.is_open()) return false;
      serving = true;
    }
    const bool ok = run_front();
    // Nothing is taken any more; the connections that wait for a head are closed, and those in
    // a worker once it has answered.
    waiting.clear();
    processor.set_listening(INVALID_SOCKET);
    {
      const std::lock_guard hold(mutex);
      listener = fs::File();
    }
    if (workers) workers->shutdown();
    workers.reset();
    epoll = fs::File();
    spare = fs::File();
    const std::lock_guard hold(mutex);
    returned.clear();
    serving = false;
    return ok;
  }

  bool run_front() {
    const int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd < 0) return false;
    epoll = fs::File(epoll_fd);
    if (!watch(listener.fd(), listener_tag) || !watch(wake_up.fd(), wake_tag)) return false;
    // Kept to be closed when the descriptors run out, so that a connection can still be taken
    // and closed rather than left to wake the front again and again.
    spare = fs::File(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    processor.set_listening(listener.fd());
    workers = std::make_unique<httplib::ThreadPool>(limits.workers);

    std::array<epoll_event, 64> events{};
    while (!stop_requested) {
      const int timeout =
          waiting.empty() ? -1 : poll_timeout_ms(waiting.begin()->second.deadline - Clock::now());
      const int count = ::epoll_wait(epoll.fd(), events.data(), events.size(), timeout);
      if (count < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      for (const auto& event : std::span(events).first(static_cast<std::size_t>(count))) {
        if (stop_requested) break;
        if (event.data.u64 == listener_tag) {
          if (!accept_all()) return stop_requested;
        } else if (event.data.u64 == wake_tag) {
          take_returned();
        } else {
          read_head(event.data.u64);
        }
      }
      close_overdue();
    }
    return true;
  }

  bool watch(int fd, std::uint64_t tag) const {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = tag;
    return ::epoll_ctl(epoll.fd(), EPOLL_CTL_ADD, fd, &event) == 0;
  }

  // Takes the connections that are waiting to be taken, a bounded number at a time so that the
  // others get their turn; false when the listening socket failed.
  bool accept_all() {
    for (int taken = 0; taken < 64; ++taken) {
      const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        admit(Connection{.socket = fs::File(fd), .bytes = {}, .scan = {}, .head_length = 0});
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

  // Out of descriptors: the oldest waiting connection goes; with none, the next connection is
  // taken on the spare descriptor and closed at once.
  void make_room() {
    if (!waiting.empty()) {
      waiting.erase(waiting.begin());
      return;
    }
    spare = fs::File();
    const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) ::close(fd);
    spare = fs::File(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  }

  // A connection that waits for its next head: handed on at once when it holds one already.
  void admit(Connection connection) {
    if (const auto end = connection.scan.end_in(connection.bytes)) {
      connection.head_length = *end;
      return hand_on(std::move(connection));
    }
    if (connection.bytes.size() >= limits.max_head_bytes) {
      send_refusal(connection.socket.fd(), "431 Request Header Fields Too Large",
                   "request head too large");
      return;
    }
    const auto tag = next_tag++;
    if (!watch(connection.socket.fd(), tag)) return;
    waiting.emplace(tag, Waiting{.connection = std::move(connection),
                                 .deadline = Clock::now() + limits.head_deadline});
    while (waiting.size() > limits.max_waiting)
      waiting.erase(waiting.begin());
  }

  void read_head(std::uint64_t tag) {
    const auto found = waiting.find(tag);
    if (found == waiting.end()) return;
    Connection& connection = found->second.connection;
    std::array<char, read_chunk> chunk{};
    const auto room = std::min(chunk.size(), limits.max_head_bytes - connection.bytes.size());
    const ssize_t got = ::recv(connection.socket.fd(), chunk.data(), room, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) {
      waiting.erase(found);
      return;
    }
    connection.bytes.append(chunk.data(), static_cast<std::size_t>(got));
    if (const auto end = connection.scan.end_in(connection.bytes)) {
      connection.head_length = *end;
      ::epoll_ctl(epoll.fd(), EPOLL_CTL_DEL, connection.socket.fd(), nullptr);
      auto complete = std::move(connection);
      waiting.erase(found);
      return hand_on(std::move(complete));
    }
    if (connection.bytes.size() >= limits.max_head_bytes) {
      send_refusal(connection.socket.fd(), "431 Request Header Fields Too Large",
                   "request head too large");
      waiting.erase(found);
    }
  }

  void close_overdue() {
    const auto now = Clock::now();
    while (!waiting.empty() && waiting.begin()->second.deadline <= now) {
      const auto& connection = waiting.begin()->second.connection;
      // A connection that sent nothing since its last answer is only closed.
      if (!connection.bytes.empty()) {
        send_refusal(connection.socket.fd(), "408 Request Timeout",
                     "request head not complete in time");
      }
      waiting.erase(waiting.begin());
    }
  }

  // A complete head goes to a worker; the connection comes back when it is kept alive.
  void hand_on(Connection connection) {
    auto shared = std::make_shared<Connection>(std::move(connection));
    workers->enqueue([this, shared] { answer(std::move(*shared)); });
  }

  void answer(Connection connection) {
    const auto body =
        declared_body(std::string_view(connection.bytes).substr(0, connection.head_length));
    BufferedStream stream(connection.socket.fd(), std::move(connection.bytes),
                          processor.read_timeout(), processor.write_timeout());
    if (!processor.answer(stream, stop_requested)) return;
    // A request answered before all of it was read (refused before its body, a body too large, a
    // head the library could not read) leaves the rest where the next request would be read
    // from: the connection ends instead.
    const auto consumed = stream.consumed();
    if (!body || consumed < connection.head_length || consumed - connection.head_length < *body) {
      return;
    }
    Connection next{.socket = std::move(connection.socket),
                    .bytes = std::move(stream).unread(),
                    .scan = {},
                    .head_length = 0};
    {
      const std::lock_guard hold(mutex);
      if (stop_requested) return;
      returned.push_back(std::move(next));
    }
    wake();
  }

  void take_returned() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(wake_up.fd(), &count, sizeof count);
    std::vector<Connection> taken;
    {
      const std::lock_guard hold(mutex);
      taken.swap(returned);
    }
    for (auto& connection : taken)
      admit(std::move(connection));
  }

  struct Waiting {
    Connection connection;
    Clock::time_point deadline;
  };

  ServerLimits limits;
  Processor processor;

  std::mutex mutex;
  fs::File listener;                         // guarded by mutex
  fs::File wake_up;                          // written by stop() and by the workers
  bool serving = false;                      // guarded by mutex
  std::atomic<bool> stop_requested = false;  // set under mutex
  std::vector<Connection> returned;          // kept alive after an answer; guarded by mutex

  // The front's own.
  fs::File epoll;
  fs::File spare;
  std::unique_ptr<httplib::ThreadPool> workers;
  // By arrival: the first has the earliest deadline and is the oldest.
  std::map<std::uint64_t, Waiting> waiting;
  std::uint64_t next_tag = wake_tag + 1;
};

BoundedServer::BoundedServer(ServerLimits limits) : impl_(std::make_unique<Impl>(limits)) {}

BoundedServer::~BoundedServer() = default;

httplib::Server& BoundedServer::routes() {
  return impl_->processor;
}

std::expected<int, Error> BoundedServer::bind(int port) {
  return impl_->bind(port);
}

bool BoundedServer::serve() {
  return impl_->serve();
}

void BoundedServer::stop() {
  impl_->stop();
}

}  // namespace quelt::serve
