#include "serve/serve.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include "chooser/chooser.hpp"
#include "commands/qc.hpp"
#include "commands/window.hpp"
#include "error/error.hpp"
#include "exports/exports.hpp"
#include "fs/fs.hpp"
#include "fs/private_dir.hpp"
#include "json/json.hpp"
#include "qc/qc.hpp"
#include "serve/accept_loop.hpp"
#include "serve/http_server.hpp"
#include "support/loopback.hpp"
#include "support/sanitizer.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "text/ascii.hpp"

namespace quelt::assets {
Table fixture_table();
}

namespace quelt::serve {
namespace {

using Headers = httplib::Headers;

constexpr const char* token = "test-token-0123456789abcdefghijklmnopqrstuv";

// A plain TCP connection to 127.0.0.1:port, for what no HTTP client sends; an unopened File when
// the connection is refused. A read waits at most a load deadline, which only a failing test
// meets. A receive buffer size, when given, bounds what the peer may send ahead of the reads.
fs::File connect_to(int port, int receive_buffer = 0) {
  fs::File socket = test::connect_loopback(port, {.receive_buffer = receive_buffer});
  if (!socket.is_open()) return socket;
  const timeval wait{.tv_sec = test::load_deadline.count(), .tv_usec = 0};
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return socket;
}

using test::send_all;

// Everything the peer sends until it closes the connection (or resets it); nullopt when it
// still has not after a load deadline.
std::optional<std::string> read_to_end(const fs::File& socket) {
  std::string received;
  std::array<char, 4096> chunk{};
  while (true) {
    const auto got = ::recv(socket.fd(), chunk.data(), chunk.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
    if (got <= 0) return received;
    received.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

using test::answers_in;
using test::read_answer;

// A sanitizer build keeps freed memory aside for a while: the resident memory of a test that
// frees much tells nothing there of what the host holds.
constexpr bool keeps_freed_memory = test::address_sanitized;

// The resident memory of this process, in KiB.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::ranges::distance(std::filesystem::directory_iterator("/proc/self/fd")));
}

// A host on a free port of 127.0.0.1, serving the fixture page, `path_is_dir`, and a
// `check_file` that only counts how often it ran (and meets a broken invariant for "/broken").
class ServeHost : public ::testing::Test {
 protected:
  void start(bool test_shell) {
    shell_ = std::make_unique<ServeShell>(shell::compiled_package_info(), test_shell);
    dispatcher_.add("path_is_dir", commands::path_is_dir_command);
    dispatcher_.add("check_file", [this](const dispatch::Args& args) {
      ++ran_;
      // A broken invariant met inside the command's work.
      if (args.text("path").value_or("") == "/broken") internal_error("render segment of 0 frames");
      return dispatch::value_answer(nullptr);
    });
    dispatcher_.add("background_get", [](const dispatch::Args&) {
      return dispatch::bytes_answer({0xff, 0xd8, 0, 1});
    });
    dispatcher_.add("apply_menu", [this](const dispatch::Args& args) {
      return commands::apply_menu_command(*shell_, args);
    });
    dispatcher_.add("open_manual", [this](const dispatch::Args& args) {
      return commands::open_manual_command(*shell_, args);
    });
    host_ = std::make_unique<HttpHost>(dispatcher_, *shell_,
                                       HostOptions{.token = token,
                                                   .test_shell = test_shell,
                                                   .assets = assets::fixture_table(),
                                                   .reports = reports_,
                                                   .updates_configured = updates_configured_});
    auto bound = host_->bind(0);
    ASSERT_TRUE(bound.has_value()) << bound.error().text();
    port_ = *bound;
    server_ = std::thread([this] { host_->listen(); });
  }
  void TearDown() override {
    if (host_) host_->stop();
    if (server_.joinable()) server_.join();
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
    return c;
  }
  Headers with_token(Headers headers = {}) const {
    headers.emplace("X-Quelt-Token", token);
    return headers;
  }
  std::string host_header() const { return "127.0.0.1:" + std::to_string(port_); }

  // A report written and recorded as the export commands do, in the private temporary folder;
  // answers its path.
  std::filesystem::path export_report(std::string_view name, std::string_view html) {
    auto temp = fs::temp_dir();
    EXPECT_TRUE(temp.has_value()) << temp.error().text();
    auto written = qc::write_report(*temp, name, html);
    EXPECT_TRUE(written.has_value()) << written.error().text();
    const auto path = written->path;
    EXPECT_TRUE(reports_->add(std::move(*written)).has_value());
    return path;
  }
  // The address the page is answered for the report at `path`.
  std::string page_of(const std::filesystem::path& path) {
    auto res = client().Post("/shell/open_path", with_token(),
                             json::Json{{"path", path.string()}}.dump(), "application/json");
    EXPECT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    return json::Json::parse(res->body)["page"].get<std::string>();
  }

  std::shared_ptr<exports::ExportedReports> reports_ = std::make_shared<exports::ExportedReports>();
  bool updates_configured_ = false;
  std::unique_ptr<ServeShell> shell_;
  dispatch::Dispatcher dispatcher_{[](std::function<void()> task) { std::thread(task).detach(); }};
  std::atomic<int> ran_ = 0;
  std::unique_ptr<HttpHost> host_;
  std::thread server_;
  int port_ = 0;
};

TEST_F(ServeHost, ServesTheFrontEndWithoutToken) {
  start(false);
  auto res = client().Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html");
  const auto index = test::read_file(std::filesystem::path(QUELT_FIXTURE_DIST) / "index.html");
  EXPECT_EQ(res->body, std::string(index.begin(), index.end()));

  res = client().Get("/assets/index-T3stCs01.css?v=1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/css");
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
}

TEST_F(ServeHost, AnswersCommandsAsJsonWithTheirStatus) {
  start(false);
  const test::TempDir temp;
  const auto file = temp.write("a.wav", std::string_view("RIFF"));
  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {"/ipc/path_is_dir", json::Json{{"path", temp.path().string()}}.dump(), 200, "true"},
      {"/ipc/path_is_dir", json::Json{{"path", file.string()}}.dump(), 200, "false"},
      {"/ipc/path_is_dir", "{}", 400,
       json::quote("invalid args `path` for command `path_is_dir`: command path_is_dir missing "
                   "required key path")},
      {"/ipc/path_is_dir", "", 400,
       json::quote("invalid args `path` for command `path_is_dir`: command path_is_dir missing "
                   "required key path")},
      {"/ipc/Path_is_dir", "{}", 404, json::quote("Command Path_is_dir not found")},
      {"/ipc/list_specs", "{}", 404, json::quote("Command list_specs not found")},
      {"/ipc/path_is_dir", "{\"path\":", 400, json::quote("request body is not JSON")},
      {"/ipc/path_is_dir", "[1]", 400, json::quote("request body must be a JSON object")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    auto res = client().Post(c.path.c_str(), with_token(), c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(res->body, c.answer);
  }
}

TEST_F(ServeHost, AnswersBytesAsAnOctetStream) {
  start(false);
  auto res = client().Post("/ipc/background_get", with_token(), "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(res->body, std::string("\xff\xd8\x00\x01", 4));
}

TEST_F(ServeHost, AnswersTheStoredBrotliStreamToARequestThatTakesIt) {
  start(false);
  struct Case {
    const char* path;
    const char* file;
    const char* type;
    const char* accept;
    bool brotli;
  };
  const Case cases[] = {
      {"/assets/index-T3stJs01.js", "assets/index-T3stJs01.js", "text/javascript", "br", true},
      {"/assets/index-T3stJs01.js", "assets/index-T3stJs01.js", "text/javascript",
       "gzip, deflate, br, zstd", true},
      {"/assets/index-T3stCs01.css", "assets/index-T3stCs01.css", "text/css", "gzip, BR;q=0.5",
       true},
      {"/assets/index-T3stCs01.css", "assets/index-T3stCs01.css", "text/css", "gzip, br;q=0",
       false},
      {"/assets/index-T3stCs01.css", "assets/index-T3stCs01.css", "text/css", "br; q=0.00", false},
      {"/assets/index-T3stJs01.js", "assets/index-T3stJs01.js", "text/javascript", "gzip, deflate",
       false},
      {"/assets/index-T3stJs01.js", "assets/index-T3stJs01.js", "text/javascript", "brotli", false},
      {"/assets/Display-T3stOt01.otf", "assets/Display-T3stOt01.otf", "font/otf", "br", true},
      {"/guide/", "guide/index.html", "text/html", "br", true},
      {"/unknown", "index.html", "text/html", "br", true},
      {"/about", "about.html", "text/html", "identity", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.accept);
    const auto file = test::read_file(std::filesystem::path(QUELT_FIXTURE_DIST) / c.file);
    const std::string plain(file.begin(), file.end());
    auto raw = client();
    raw.set_decompress(false);
    auto res = raw.Get(c.path, Headers{{"Accept-Encoding", c.accept}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
    EXPECT_EQ(res->get_header_value("Vary"), "Accept-Encoding");
    EXPECT_EQ(res->get_header_value("Content-Encoding"), c.brotli ? "br" : "");
    if (!c.brotli) {
      EXPECT_EQ(res->body, plain);
      continue;
    }
    const auto entry =
        std::ranges::find(assets::fixture_table(), "/" + std::string(c.file), &assets::Entry::path);
    ASSERT_NE(entry, assets::fixture_table().end());
    EXPECT_EQ(res->body, std::string(entry->compressed.begin(), entry->compressed.end()));
    res = client().Get(c.path, Headers{{"Accept-Encoding", c.accept}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, plain);
  }
}

TEST_F(ServeHost, AnswersCommandsUncompressedWhateverTheRequestAccepts) {
  start(false);
  const test::TempDir temp;
  struct Case {
    std::string path;
    Headers headers;
    std::string type;
    std::string body;
  };
  const Case cases[] = {
      {"/ipc/path_is_dir", with_token(), "application/json", "true"},
      {"/ipc/background_get", with_token(), "application/octet-stream",
       std::string("\xff\xd8\x00\x01", 4)},
      {"/ipc/path_is_dir",
       {},
       "application/json",
       json::quote("request refused: missing or wrong token")},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.path);
    c.headers.emplace("Accept-Encoding", "br, gzip, deflate");
    auto raw = client();
    raw.set_decompress(false);
    auto res = raw.Post(c.path.c_str(), c.headers,
                        json::Json{{"path", temp.path().string()}}.dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_FALSE(res->has_header("Content-Encoding"));
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
    EXPECT_EQ(res->body, c.body);
  }
}

TEST_F(ServeHost, RefusesRequestsWithoutTokenOrFromElsewhereAndRunsNothing) {
  start(true);
  const std::string port = std::to_string(port_);
  struct Case {
    const char* name;
    Headers headers;
    const char* answer;
  };
  const std::string wrong_host =
      "request refused: the Host must be 127.0.0.1:" + port + " or localhost:" + port;
  const Case cases[] = {
      {"no token", {}, "request refused: missing or wrong token"},
      {"wrong token", {{"X-Quelt-Token", "guess"}}, "request refused: missing or wrong token"},
      {"token one character short",
       {{"X-Quelt-Token", std::string(token).substr(1)}},
       "request refused: missing or wrong token"},
      {"rebound host name",
       {{"X-Quelt-Token", token}, {"Host", "evil.example:" + port}},
       wrong_host.c_str()},
      {"other port", {{"X-Quelt-Token", token}, {"Host", "127.0.0.1:1"}}, wrong_host.c_str()},
      {"foreign origin",
       {{"X-Quelt-Token", token}, {"Origin", "http://evil.example"}},
       "request refused: requests from other origins are not allowed"},
      {"opaque origin",
       {{"X-Quelt-Token", token}, {"Origin", "null"}},
       "request refused: requests from other origins are not allowed"},
      {"same host on another port",
       {{"X-Quelt-Token", token}, {"Origin", "http://127.0.0.1:1"}},
       "request refused: requests from other origins are not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* path : {"/ipc/check_file", "/shell/app_name", "/shell/list_folder",
                             "/events/ticket", "/__test/menu-click"}) {
      SCOPED_TRACE(path);
      auto res =
          client().Post(path, c.headers, R"({"path":"/a.wav","id":"home"})", "application/json");
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 403);
      EXPECT_EQ(res->body, json::quote(c.answer));
      EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
    }
  }
  // The event stream wants the token too, in its header, or a ticket; the token in an address
  // opens nothing.
  for (const std::string& path :
       {std::string("/events"), std::string("/events?token=guess"),
        "/events?token=" + std::string(token), "/events?ticket=" + std::string(token)}) {
    SCOPED_TRACE(path);
    auto res = client().Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
  }
  auto res = client().Post((std::string("/ipc/check_file?token=") + token).c_str(),
                           R"({"path":"/a.wav"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  // A browser's preflight from another origin gets no permission.
  res = client().Options("/ipc/check_file", Headers{{"Origin", "http://evil.example"},
                                                    {"Access-Control-Request-Method", "POST"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
  // Even the page is not served to another host name.
  res = client().Get("/", Headers{{"Host", "evil.example:" + port}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);

  EXPECT_EQ(ran_.load(), 0);
}

TEST_F(ServeHost, AcceptsThePagesOwnOriginUnderEitherName) {
  start(false);
  const std::string port = std::to_string(port_);
  for (const char* name : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(name);
    const std::string host = std::string(name) + ":" + port;
    auto res =
        client().Post("/ipc/check_file", with_token({{"Host", host}, {"Origin", "http://" + host}}),
                      R"({"path":"/a.wav"})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  EXPECT_EQ(ran_.load(), 2);
}

TEST_F(ServeHost, AnInternalErrorEndsItsCommandAndTheNextOneIsAnswered) {
  start(false);
  auto res =
      client().Post("/ipc/check_file", with_token(), R"({"path":"/broken"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, json::quote("task join: internal error: render segment of 0 frames"));
  res = client().Post("/ipc/check_file", with_token(), R"({"path":"/a.wav"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "null");
  EXPECT_EQ(ran_.load(), 2);
}

TEST_F(ServeHost, RefusesBodiesOverTheLimit) {
  start(false);
  const std::string huge = R"({"path":")" + std::string(max_request_body, 'a') + R"("})";
  auto res = client().Post("/ipc/check_file", with_token(), huge, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(ran_.load(), 0);
}

// A head of endless short header lines, sent before any token is checked: the host stops
// reading it at its bound, and what it read is given back.
TEST_F(ServeHost, RefusesAnOversizedRequestHeadWithoutKeepingIt) {
  start(false);
  const long resident_before = resident_kib();
  const auto socket = connect_to(port_);
  ASSERT_TRUE(socket.is_open());
  ASSERT_TRUE(send_all(socket, "GET / HTTP/1.1\r\nHost: " + host_header() + "\r\n"));
  std::string lines;
  while (lines.size() < (std::size_t{64} << 10))
    lines += "X: y\r\n";
  constexpr std::size_t flood = std::size_t{40} << 20;
  std::size_t sent = 0;
  while (sent < flood && send_all(socket, lines))
    sent += lines.size();
  EXPECT_LT(sent, flood) << "the host read the whole head";
  const auto answer = read_to_end(socket);
  ASSERT_TRUE(answer.has_value()) << "the connection stayed open";
  EXPECT_TRUE(answer->empty() || answer->starts_with("HTTP/1.1 431 ")) << *answer;
  // Generous: the library alone kept some twenty times the size of the lines it read.
  EXPECT_LT(resident_kib(), resident_before + 64 * 1024);

  auto res =
      client().Post("/ipc/check_file", with_token(), R"({"path":"/a.wav"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// Clients that hold connections without finishing a request (a header line now and then, a body
// byte now and then, or nothing at all) hold no worker: the page's requests are answered all the
// while.
TEST_F(ServeHost, AnswersThePageWhileOtherClientsHoldConnections) {
  start(false);
  struct Case {
    const char* name;
    int clients;
    std::string opening;  // sent once connected
    std::string trickle;  // then sent now and then, faster than the library's timeout of a read
  };
  const Case cases[] = {
      {"clients that send a header line now and then", 40, "POST /ipc/check_file HTTP/1.1\r\n",
       "X-Slow: 1\r\n"},
      {"clients without the token that send a body byte now and then", 40,
       "POST /assets/x HTTP/1.1\r\nHost: " + host_header() + "\r\nContent-Length: 100000\r\n\r\n",
       "a"},
      {"idle connections", 300, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<fs::File> held;
    for (int i = 0; i < c.clients; ++i) {
      held.push_back(connect_to(port_));
      ASSERT_TRUE(held.back().is_open());
      send_all(held.back(), c.opening);
    }
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::thread trickler([&] {
      std::unique_lock hold(mutex);
      while (!c.trickle.empty() &&
             !answered.wait_for(hold, std::chrono::milliseconds(200), [&] { return done; })) {
        for (const auto& socket : held)
          send_all(socket, c.trickle);
      }
    });
    std::string failure;
    for (int request = 0; request < 3 && failure.empty(); ++request) {
      auto res = client().Post("/ipc/check_file", with_token(), R"({"path":"/a.wav"})",
                               "application/json");
      if (!res) failure = "no answer: " + httplib::to_string(res.error());
      if (res && res->status != 200) failure = "status " + std::to_string(res->status);
    }
    {
      const std::lock_guard hold(mutex);
      done = true;
    }
    answered.notify_all();
    trickler.join();
    EXPECT_EQ(failure, "");
  }
}

// No request is answered in parts: whatever Range a request names, its answer is the whole of
// its own body and no byte beyond it, refusals included.
TEST_F(ServeHost, AnswersEveryRangeWithTheWholeAnswerAndNoByteBeyond) {
  start(false);
  const auto index_file = test::read_file(std::filesystem::path(QUELT_FIXTURE_DIST) / "index.html");
  const std::string index(index_file.begin(), index_file.end());
  const std::string host = "Host: " + host_header() + "\r\n";
  const std::string with_token = std::string("X-Quelt-Token: ") + token + "\r\n";
  std::string repeated = "Range: bytes=0-99";
  for (int i = 0; i < 900; ++i)
    repeated += ",0-99";
  struct Case {
    const char* name;
    std::string head;  // the request line and headers, without the closing empty line
    std::string body;
    std::string status;
    std::string answer;
  };
  const std::string port = std::to_string(port_);
  const Case cases[] = {
      {"a refusal of another host name",
       "GET / HTTP/1.1\r\nHost: evil.example\r\nRange: bytes=0-65535\r\n", "", "403",
       json::quote("request refused: the Host must be 127.0.0.1:" + port +
                   " or localhost:" + port)},
      {"an asset, a range past its end", "GET / HTTP/1.1\r\n" + host + "Range: bytes=4096-8191\r\n",
       "", "200", index},
      {"an asset, a range within it", "GET / HTTP/1.1\r\n" + host + "Range: bytes=10-19\r\n", "",
       "200", index},
      {"an asset, one range many times", "GET / HTTP/1.1\r\n" + host + repeated + "\r\n", "", "200",
       index},
      {"a command without the token",
       "POST /ipc/path_is_dir HTTP/1.1\r\n" + host + "Range: bytes=0-65535\r\n", "{}", "403",
       json::quote("request refused: missing or wrong token")},
      {"a command",
       "POST /ipc/background_get HTTP/1.1\r\n" + host + with_token + "Range: bytes=1-2\r\n", "{}",
       "200", std::string("\xff\xd8\x00\x01", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto socket = connect_to(port_);
    ASSERT_TRUE(socket.is_open());
    ASSERT_TRUE(send_all(socket, c.head + "Connection: close\r\nContent-Length: " +
                                     std::to_string(c.body.size()) + "\r\n\r\n" + c.body));
    const auto received = read_to_end(socket);
    ASSERT_TRUE(received.has_value()) << "the connection stayed open";
    const auto head_end = received->find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << *received;
    const std::string head = received->substr(0, head_end + 2);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 " + c.status + " ")) << head;
    EXPECT_EQ(text::find_ignoring_ascii_case(head, "content-range"), std::string::npos) << head;
    const auto length_at = text::find_ignoring_ascii_case(head, "\r\ncontent-length: ");
    ASSERT_NE(length_at, std::string::npos) << head;
    EXPECT_EQ(std::stoul(head.substr(length_at + 18)), c.answer.size());
    // Everything after the head, to the end of the connection, is the answer's own body.
    EXPECT_EQ(received->substr(head_end + 4), c.answer);
  }
}

// A body is bounded however it is framed: chunked, or sent after a head that declares none (which
// then has no body, so that what follows is read as the next head). The host stops reading, and
// keeps nothing of what it read.
TEST_F(ServeHost, RefusesBodiesPastTheBoundWhateverTheirFraming) {
  start(false);
  const std::string host = "Host: " + host_header() + "\r\n";
  const std::string with_token = std::string("X-Quelt-Token: ") + token + "\r\n";
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
  const std::string bytes(0x10000, 'a');
  struct Case {
    const char* name;
    std::string head;
    const std::string& flood;  // sent again and again after the head
    const char* status;        // of the first answer
  };
  const Case cases[] = {
      {"chunked, with the token",
       "POST /ipc/check_file HTTP/1.1\r\n" + host + with_token +
           "Transfer-Encoding: chunked\r\n\r\n",
       chunk, "413"},
      {"chunked, without the token",
       "POST /ipc/check_file HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", chunk,
       "403"},
      {"chunked, to an asset",
       "POST /about HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", chunk, "404"},
      // Runs the command with no arguments, once.
      {"without a length, with the token",
       "POST /ipc/check_file HTTP/1.1\r\n" + host + with_token + "\r\n", bytes, "200"},
      {"without a length, without the token", "POST /ipc/check_file HTTP/1.1\r\n" + host + "\r\n",
       bytes, "403"},
  };
  constexpr std::size_t flood = std::size_t{64} << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const long resident_before = resident_kib();
    const auto socket = connect_to(port_);
    ASSERT_TRUE(socket.is_open());
    const timeval wait{.tv_sec = test::load_deadline.count(), .tv_usec = 0};
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    ASSERT_TRUE(send_all(socket, c.head));
    std::size_t sent = 0;
    while (sent < flood && send_all(socket, c.flood))
      sent += c.flood.size();
    EXPECT_LT(sent, flood) << "the host read it all";
    const auto answer = read_to_end(socket);
    ASSERT_TRUE(answer.has_value()) << "the connection stayed open";
    EXPECT_TRUE(answer->empty() || answer->starts_with(std::string("HTTP/1.1 ") + c.status + " "))
        << answer->substr(0, 200);
    EXPECT_LT(resident_kib(), resident_before + 16 * 1024);
  }
  EXPECT_EQ(ran_.load(), 1);
}

// Clients without the token that read their answers slowly (some 400 KB/s each), each asking for
// a 2 MiB report in 800 parts, hold nothing the page needs: its commands are answered while they
// read, and after.
TEST_F(ServeHost, AnswersThePageWhileClientsWithoutTheTokenReadSlowly) {
  start(false);
  const std::string name = "quelt-qc-serve slow " + std::to_string(::getpid()) + ".html";
  const auto report = export_report(name, std::string(std::size_t{2} << 20, 'x'));
  std::string ranges = "bytes=0-2097151";
  for (int i = 1; i < 800; ++i)
    ranges += ",0-2097151";
  const std::string request = "GET " + page_of(report) + " HTTP/1.1\r\nHost: " + host_header() +
                              "\r\nRange: " + ranges + "\r\n\r\n";
  std::vector<fs::File> slow;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(connect_to(port_, 64 << 10));
    ASSERT_TRUE(slow.back().is_open());
    ASSERT_TRUE(send_all(slow.back(), request));
  }
  std::mutex mutex;
  std::condition_variable stop;
  bool done = false;
  std::thread reader([&] {
    std::unique_lock hold(mutex);
    while (!stop.wait_for(hold, std::chrono::milliseconds(100), [&] { return done; })) {
      for (const auto& socket : slow) {
        std::array<char, 8192> chunk{};
        for (int i = 0; i < 5; ++i) {
          if (::recv(socket.fd(), chunk.data(), chunk.size(), MSG_DONTWAIT) <= 0) break;
        }
      }
    }
  });
  const auto command = [&] {
    auto res =
        client().Post("/ipc/check_file", with_token(), R"({"path":"/a.wav"})", "application/json");
    if (!res) return "no answer: " + httplib::to_string(res.error());
    return std::to_string(res->status);
  };
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(command(), "200");
  {
    const std::lock_guard hold(mutex);
    done = true;
  }
  stop.notify_all();
  reader.join();
  slow.clear();
  EXPECT_EQ(command(), "200");
  std::filesystem::remove(report);
}

// A client that closes its sending side once its request is sent still reads: it is answered.
TEST_F(ServeHost, AnswersAClientThatClosedItsSendingSideAfterItsRequest) {
  start(false);
  const auto about_file = test::read_file(std::filesystem::path(QUELT_FIXTURE_DIST) / "about.html");
  const std::string about(about_file.begin(), about_file.end());
  const std::string host = "Host: " + host_header() + "\r\n";
  const std::string arguments = R"({"path":"/a.wav"})";
  const std::string length = "Content-Length: " + std::to_string(arguments.size()) + "\r\n\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {"POST /ipc/check_file HTTP/1.1\r\n" + host + "X-Quelt-Token: " + token + "\r\n" + length +
           arguments,
       "200 null"},
      {"GET /about HTTP/1.1\r\n" + host + "\r\n", "200 " + about},
      {"POST /ipc/check_file HTTP/1.1\r\n" + host + length + arguments,
       "403 " + json::quote("request refused: missing or wrong token")},
  };
  for (const auto& [request, answer] : cases) {
    SCOPED_TRACE(request);
    const auto socket = connect_to(port_);
    ASSERT_TRUE(socket.is_open());
    ASSERT_TRUE(send_all(socket, request));
    ASSERT_EQ(::shutdown(socket.fd(), SHUT_WR), 0);
    const auto received = read_to_end(socket);
    ASSERT_TRUE(received.has_value()) << "the connection stayed open";
    EXPECT_EQ(answers_in(*received), std::vector<std::string>{answer}) << *received;
  }
  EXPECT_EQ(ran_.load(), 1);
}

// A listener of the event stream that reads nothing does not make the host keep every event for
// it: past a bound its stream ends, and the page opens another.
TEST_F(ServeHost, EndsTheEventStreamOfAListenerThatFallsTooFarBehind) {
  start(false);
  const auto socket = connect_to(port_, 4096);
  ASSERT_TRUE(socket.is_open());
  ASSERT_TRUE(send_all(socket, "GET /events HTTP/1.1\r\nHost: " + host_header() +
                                   "\r\nX-Quelt-Token: " + token + "\r\n\r\n"));
  std::string head;
  std::array<char, 1> byte{};
  while (!head.ends_with("\r\n\r\n") && ::recv(socket.fd(), byte.data(), 1, 0) == 1)
    head += byte[0];
  ASSERT_TRUE(head.starts_with("HTTP/1.1 200 ")) << head;

  const long resident_before = resident_kib();
  const std::string payload = json::quote(std::string(std::size_t{64} << 10, 'x'));
  constexpr int events = 1024;  // 64 MiB
  for (int i = 0; i < events; ++i)
    shell_->emit("album-progress", payload);
  if (!keeps_freed_memory) {
    EXPECT_LT(resident_kib(), resident_before + 32 * 1024);
  }
  const auto received = read_to_end(socket);
  ASSERT_TRUE(received.has_value()) << "the stream stayed open";
  EXPECT_LT(received->size(), std::size_t{events} * payload.size() / 2);
}

// A request refused before its body is read is not told to send it (no 100 Continue), nor that
// its connection stays (no Keep-Alive): the refusal says that the connection closes, and it does.
TEST_F(ServeHost, TellsARefusedRequestNeitherToSendItsBodyNorThatItsConnectionStays) {
  start(false);
  const std::string host = "Host: " + host_header() + "\r\n";
  const std::string with_token = std::string("X-Quelt-Token: ") + token + "\r\n";
  const std::string expect = "Expect: 100-continue\r\n";
  const std::pair<std::string, const char*> cases[] = {
      {"POST /ipc/check_file HTTP/1.1\r\n" + host + expect + "Content-Length: 17\r\n\r\n", "403"},
      {"POST /ipc/check_file HTTP/1.1\r\nHost: evil.example\r\n" + with_token + expect +
           "Content-Length: 17\r\n\r\n",
       "403"},
      {"POST /ipc/check_file HTTP/1.1\r\n" + host + with_token + expect +
           "Content-Length: 2000000\r\n\r\n",
       "413"},
      {"POST /about HTTP/1.1\r\n" + host + expect + "Content-Length: 17\r\n\r\n", "404"},
  };
  for (const auto& [request, status] : cases) {
    SCOPED_TRACE(request);
    const auto socket = connect_to(port_);
    ASSERT_TRUE(socket.is_open());
    ASSERT_TRUE(send_all(socket, request));
    const auto received = read_to_end(socket);
    ASSERT_TRUE(received.has_value()) << "the connection stayed open";
    EXPECT_TRUE(received->starts_with(std::string("HTTP/1.1 ") + status + " ")) << *received;
    EXPECT_EQ(received->find("100 Continue"), std::string::npos) << *received;
    EXPECT_EQ(text::find_ignoring_ascii_case(*received, "keep-alive"), std::string::npos)
        << *received;
    EXPECT_NE(text::find_ignoring_ascii_case(*received, "\r\nconnection: close\r\n"),
              std::string::npos)
        << *received;
  }
  // A request whose body will be read is told to send it.
  const auto socket = connect_to(port_);
  ASSERT_TRUE(socket.is_open());
  ASSERT_TRUE(send_all(socket, "POST /ipc/check_file HTTP/1.1\r\n" + host + with_token + expect +
                                   "Content-Length: 17\r\n\r\n"));
  const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
  std::string received(go_on.size(), '\0');
  ASSERT_EQ(::recv(socket.fd(), received.data(), received.size(), MSG_WAITALL),
            static_cast<ssize_t>(go_on.size()));
  EXPECT_EQ(received, go_on);
  ASSERT_TRUE(send_all(socket, R"({"path":"/a.wav"})"));
  EXPECT_EQ(read_answer(socket), "200 null");
  EXPECT_EQ(ran_.load(), 1);
}

TEST_F(ServeHost, StreamsEventsInTheOrderTheyWereEmitted) {
  start(true);
  std::promise<void> subscribed;
  std::string received;
  std::thread listener([&] {
    const auto expected_end = std::string("event: drag-drop\n");
    client().Get(
        "/events", with_token(),
        [&](const httplib::Response& res) {
          EXPECT_EQ(res.status, 200);
          EXPECT_EQ(res.get_header_value("Content-Type"), "text/event-stream");
          subscribed.set_value();
          return true;
        },
        [&](const char* data, std::size_t size) {
          received.append(data, size);
          // Stop after the last of the three events has arrived whole.
          const auto last = received.find(expected_end);
          return last == std::string::npos || received.find("\n\n", last) == std::string::npos;
        });
  });
  subscribed.get_future().wait();

  shell_->emit("album-progress", R"({"done":1,"total":2,"current":"a.wav"})");
  auto res = client().Post("/__test/menu-click", with_token(), R"({"id":"help-manual"})",
                           "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  res = client().Post("/__test/drag-drop", with_token(),
                      R"({"type":"drop","paths":["/x/a.wav","/x/b c.wav"]})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  listener.join();

  EXPECT_EQ(received,
            "event: album-progress\ndata: {\"done\":1,\"total\":2,\"current\":\"a.wav\"}\n\n"
            "event: menu\ndata: \"help-manual\"\n\n"
            "event: drag-drop\ndata: {\"type\":\"drop\",\"paths\":[\"/x/a.wav\",\"/x/b "
            "c.wav\"]}\n\n");
}

// A browser's EventSource cannot send headers: the page opens the stream with a ticket that the
// token bought, and each ticket opens one stream.
TEST_F(ServeHost, OpensTheEventStreamOnceForEachTicket) {
  start(false);
  auto res = client().Post("/events/ticket", with_token(), "", "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
  const auto ticket = json::Json::parse(res->body).get<std::string>();
  EXPECT_NE(ticket, token);
  // The status of a stream, from its head; the stream is left at once.
  const auto stream_status = [&](const std::string& target) {
    int status = 0;
    client().Get(
        target,
        [&](const httplib::Response& head) {
          status = head.status;
          return false;
        },
        [](const char* /*data*/, std::size_t /*size*/) { return false; });
    return status;
  };
  EXPECT_EQ(stream_status("/events?ticket=" + ticket), 200);
  EXPECT_EQ(stream_status("/events?ticket=" + ticket), 403) << "the ticket is used up";
}

TEST(ServeStreamTickets, EachOpensOneStreamWithinItsLifetime) {
  using namespace std::chrono_literals;
  StreamTickets tickets;
  const auto now = StreamTickets::Clock::now();
  tickets.add("late", now);
  EXPECT_FALSE(tickets.redeem("late", now + StreamTickets::lifetime));
  EXPECT_FALSE(tickets.redeem("late", now)) << "used up by the refusal";
  for (std::size_t i = 0; i <= StreamTickets::max_open; ++i)
    tickets.add("t" + std::to_string(i), now);
  EXPECT_FALSE(tickets.redeem("t0", now)) << "the oldest beyond the bound is forgotten";
  EXPECT_FALSE(tickets.redeem("t", now));
  EXPECT_TRUE(tickets.redeem("t1", now + StreamTickets::lifetime - 1ms));
  EXPECT_FALSE(tickets.redeem("t1", now));
  EXPECT_TRUE(tickets.redeem("t16", now));
}

TEST_F(ServeHost, TestRoutesCheckWhatTheyInject) {
  start(true);
  auto res = client().Post("/__test/drag-drop", with_token(), R"({"type":"fly","paths":[]})",
                           "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  res = client().Post("/__test/drag-drop", with_token(), R"({"type":"drop","paths":[1]})",
                      "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  res = client().Post("/__test/menu-click", with_token(), "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
}

TEST_F(ServeHost, TestShellDialogsAnswerFromTheirQueueThenHandOverToThePage) {
  start(true);
  auto res = client().Post("/__test/dialog-answers", with_token(),
                           R"(["/x/a.wav",["/x/b.wav","/x/c.wav"],null])", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  for (const char* answer :
       {R"("/x/a.wav")", R"(["/x/b.wav","/x/c.wav"])", "null", R"({"chooser":"page"})"}) {
    res = client().Post("/shell/open_dialog", with_token(), R"({"multiple":true})",
                        "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, answer);
  }
  res = client().Post("/__test/dialog-answers", with_token(), R"([1])", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
}

TEST_F(ServeHost, TestShellShowsTheInstalledMenuAndTheWindowsItWasAskedFor) {
  start(true);
  auto res = client().Get("/__test/menu", with_token());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "null");
  json::Json labels = json::Json::array();
  for (int i = 0; i < 15; ++i)
    labels.push_back("L" + std::to_string(i));
  res = client().Post("/ipc/apply_menu", with_token(), json::Json{{"labels", labels}}.dump(),
                      "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  res = client().Get("/__test/menu", with_token());
  ASSERT_TRUE(res);
  const auto menu = json::Json::parse(res->body);
  ASSERT_EQ(menu.size(), 6U);
  EXPECT_EQ(menu[0]["title"], "QUELT QC");
  EXPECT_EQ(menu[1]["title"], "L2");
  EXPECT_EQ(menu[1]["items"][0], (json::Json{{"kind", "custom"},
                                             {"id", "open-file"},
                                             {"label", "L3"},
                                             {"accelerator", "CmdOrCtrl+O"},
                                             {"enabled", true}}));

  // The manual installed beside the build's programs; a second call only focuses.
  for (const char* lang : {"de", "ja"}) {
    res = client().Post("/ipc/open_manual", with_token(), json::Json{{"lang", lang}}.dump(),
                        "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
  }
  res = client().Get("/__test/windows", with_token());
  ASSERT_TRUE(res);
  const auto windows = json::Json::parse(res->body);
  ASSERT_EQ(windows.size(), 1U);
  EXPECT_EQ(windows[0]["label"], "manual");
  EXPECT_EQ(windows[0]["focused"], 1);
  EXPECT_TRUE(windows[0]["url"].get<std::string>().ends_with("/share/quelt-qc/manual/viewer.html"));
  EXPECT_NE(windows[0]["init_script"].get<std::string>().find(",{product:'quelt-qc',lang:'de',"),
            std::string::npos);

  EXPECT_EQ(shell_->restart().text(), "restart recorded by the test shell");
  res = client().Get("/__test/restarts", with_token());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "1");
}

TEST_F(ServeHost, WithoutTheTestShellTheManualWindowIsRefused) {
  start(false);
  auto res =
      client().Post("/ipc/open_manual", with_token(), R"({"lang":"en"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, json::quote("cannot open the manual window: this host has no windows "
                                   "(start quelt-qc-gui without options for the application "
                                   "window)"));
}

TEST_F(ServeHost, TestRoutesExistOnlyInTheTestShell) {
  start(false);
  for (const char* path : {"/__test/menu-click", "/__test/dialog-answers"}) {
    auto res = client().Post(path, with_token(), R"({"id":"home"})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
  }
  for (const char* path : {"/__test/menu", "/__test/windows", "/__test/restarts"}) {
    auto res = client().Get(path, with_token());
    ASSERT_TRUE(res);
    // Any other path is the page's entry document.
    EXPECT_TRUE(res->get_header_value("Content-Type").starts_with("text/html")) << path;
  }
}

// A browser page cannot reach the desktop's chooser: the dialogs hand over to the page's own,
// which lists folders through the host.
TEST_F(ServeHost, DialogsHandOverToThePagesChooserWhichListsFolders) {
  start(false);
  for (const char* service : {"/shell/open_dialog", "/shell/save_dialog"}) {
    auto res =
        client().Post(service, with_token(), R"({"filters":[{"name":"WAV","extensions":["wav"]}]})",
                      "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, R"({"chooser":"page"})");
  }

  const test::TempDir temp;
  temp.write("a.wav", std::string_view("x"));
  temp.write("b.wav", std::string_view("x"));
  // The path as typed, normalised; the beginning of a name narrows the listing.
  const std::pair<json::Json, const char*> listings[] = {
      {json::Json{{"path", (temp / "x" / "..").string() + "/"}},
       R"([{"name":"a.wav","folder":false},{"name":"b.wav","folder":false}])"},
      {json::Json{{"path", temp.path().string()}, {"prefix", "b"}},
       R"([{"name":"b.wav","folder":false}])"},
  };
  for (const auto& [request, entries] : listings) {
    SCOPED_TRACE(request.dump());
    auto res =
        client().Post("/shell/list_folder", with_token(), request.dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, R"({"path":")" + temp.path().string() + R"(","entries":)" + entries +
                             R"(,"more":0,"not_utf8":0})");
  }

  auto res = client().Post("/shell/list_folder", with_token(), "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  const auto home = chooser::home_folder();
  ASSERT_TRUE(home.has_value());
  EXPECT_EQ(json::Json::parse(res->body)["path"], chooser::resolve("", *home)->string());

  res =
      client().Post("/shell/list_folder", with_token(), R"({"path":"a.wav"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, json::quote("expected an absolute path, not \"a.wav\""));
}

TEST_F(ServeHost, OpenerKeepsToItsScopes) {
  start(true);
  auto temp = fs::temp_dir();
  ASSERT_TRUE(temp.has_value()) << temp.error().text();
  // A file in the temporary folder that no export wrote is not opened either.
  const auto stray = *temp / ("quelt-qc-serve-test-" + std::to_string(::getpid()) + ".html");
  { std::ofstream(stray) << "<p>report</p>"; }
  const test::TempDir outside;
  const auto secret = outside.write("secret.txt", std::string_view("x"));

  struct Case {
    const char* service;
    json::Json args;
    int status;
  };
  const Case cases[] = {
      {"open_path", {{"path", stray.string()}}, 403},
      {"open_path", {{"path", secret.string()}}, 403},
      {"open_path", {{"path", (*temp / ".." / secret.lexically_relative("/")).string()}}, 403},
      {"open_url", {{"url", "https://example.com/download"}}, 200},
      {"open_url", {{"url", "mailto:someone@example.com"}}, 200},
      {"open_url", {{"url", "file:///etc/passwd"}}, 403},
      {"open_url", {{"url", "javascript:alert(1)"}}, 403},
      {"open_url", json::Json::object(), 400},
      {"resize_window", json::Json::object(), 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " " + c.args.dump());
    auto res = client().Post((std::string("/shell/") + c.service).c_str(), with_token(),
                             c.args.dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
  }
  auto log = client().Get("/__test/opener-log", with_token());
  ASSERT_TRUE(log);
  EXPECT_EQ(
      log->body,
      json::Json::array({"https://example.com/download", "mailto:someone@example.com"}).dump());
  std::filesystem::remove(stray);
}

// The served page opens an exported report itself: open_path answers its address, and the
// report is served there, by its id alone, as long as its file is the one written. The address
// holds no token: it stays in the tab's address bar and history.
TEST_F(ServeHost, ServesExportedReportsByTheirIdOnly) {
  start(false);
  const std::string name = "quelt-qc-serve test " + std::to_string(::getpid()) + ".html";
  const auto report = export_report(name, "<p>the report</p>");
  const std::string page = page_of(report);
  EXPECT_TRUE(page.starts_with("/reports/")) << page;
  EXPECT_TRUE(page.ends_with("/quelt-qc-serve%20test%20" + std::to_string(::getpid()) + ".html"))
      << page;
  EXPECT_EQ(page.find_first_of("?#"), std::string::npos) << page;

  for (const auto& [how, headers] :
       {std::pair<const char*, Headers>{"as a tab asks, without the token", {}},
        {"with the token", with_token()}}) {
    SCOPED_TRACE(how);
    auto res = client().Get(page, headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "<p>the report</p>");
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"),
              "sandbox; default-src 'none'; style-src 'unsafe-inline'; img-src data:");
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(res->get_header_value("Referrer-Policy"), "no-referrer");
  }

  const std::string id = page.substr(9, page.find('/', 9) - 9);
  struct Case {
    const char* name;
    std::string target;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"unknown id", "/reports/AAAAAAAAAAAAAAAAAAAAAA/" + name, 404,
       "no exported report has the id AAAAAAAAAAAAAAAAAAAAAA"},
      {"the id one character short", "/reports/" + id.substr(1) + "/" + name, 404,
       "no exported report has the id " + id.substr(1)},
      {"another name", "/reports/" + id + "/passwd", 404,
       "the report " + id + " is not named passwd"},
      {"a path in place of the id", "/reports/..%2F..%2Fetc%2Fpasswd/passwd", 404,
       "no such report"},
      {"a path after the id", "/reports/" + id + "/../../etc/passwd", 404, "no such report"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = client().Get(c.target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
  }
  // Another site's page that learnt the address still cannot read it: Host and Origin hold.
  auto res = client().Get(page, Headers{{"Host", "evil.example:" + std::to_string(port_)}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);

  // Replaced after it was written: refused with its reason, by the page's opener and the route.
  { std::ofstream(report, std::ios::app) << "<script>alert(1)</script>"; }
  const std::string changed =
      "the report " + report.string() + " was changed, replaced or removed after it was written";
  res = client().Get(page);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 410);
  EXPECT_EQ(res->body, changed);
  res = client().Post("/shell/open_path", with_token(),
                      json::Json{{"path", report.string()}}.dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, json::quote(changed));
  std::filesystem::remove(report);
}

TEST_F(ServeHost, AnswersThatABuildWithAnUpdateHostUpdatesItself) {
  updates_configured_ = true;
  start(false);
  auto res = client().Post("/shell/updates_configured", with_token(), "", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "true");
}

TEST_F(ServeHost, AnswersTheApplicationsNameAndVersion) {
  start(false);
  auto res = client().Post("/shell/app_name", with_token(), "", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "\"QUELT QC\"");
  res = client().Post("/shell/app_version", with_token(), "", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "\"1.0.15\"");
  // A host given no update settings answers that its build does not update itself.
  res = client().Post("/shell/updates_configured", with_token(), "", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "false");
}

TEST_F(ServeHost, SecondHostOnTheSamePortFailsClearly) {
  start(false);
  HttpHost second(dispatcher_, *shell_,
                  HostOptions{.token = token, .test_shell = false, .assets = {}});
  const auto bound = second.bind(port_);
  ASSERT_FALSE(bound.has_value());
  EXPECT_EQ(bound.error().text(), "cannot listen on 127.0.0.1:" + std::to_string(port_) +
                                      ": Address already in use (os error 98)");
}

TEST(ServeToken, IsThirtyTwoRandomBytesInBase64Url) {
  const auto first = make_token();
  const auto second = make_token();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->size(), 43U);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(
      first->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  EXPECT_EQ(page_url(17421, "abc"), "http://127.0.0.1:17421/#token=abc");
}

TEST(ServeEvents, MultiLinePayloadBecomesSeveralDataLines) {
  EXPECT_EQ(format_event({.name = "menu", .payload_json = "{\n\"a\":1\n}"}),
            "event: menu\ndata: {\ndata: \"a\":1\ndata: }\n\n");
}

// Routes for the server's own tests: /a answers "a", POST /echo its body, /refused is refused
// before its body is read, /wait waits until the test lets it go. A request with an
// X-Page header is trusted, as the page's requests with the token are.
class TestRoutes final : public Router {
 public:
  Verdict admit(const Request& head) override {
    if (head.path == "/refused") {
      return Verdict{.answer = plain(403, "refused"), .trusted = false, .takes_body = false};
    }
    return Verdict{.answer = {},
                   .trusted = head.header("X-Page").has_value(),
                   .takes_body = head.method == "POST"};
  }
  void answer(Request request, Reply reply) override {
    if (request.path == "/wait") {
      std::unique_lock hold(mutex_);
      ++waiting_;
      changed_.notify_all();
      changed_.wait(hold, [this] { return released_; });
    }
    reply(plain(200, request.path == "/echo" ? request.body : "a"));
  }

  // Lets every waiting request go, and those still to come.
  void release() {
    {
      const std::lock_guard hold(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  // Whether `count` requests wait in /wait, before a load deadline.
  bool wait_for_waiting(int count) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, test::load_deadline, [&] { return waiting_ >= count; });
  }

 private:
  static Response plain(int status, std::string body) {
    return Response{.status = status,
                    .content_type = "text/plain",
                    .headers = {},
                    .body = std::move(body),
                    .events = {}};
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool released_ = false;
};

// The test routes, served on a thread of their own for as long as this lives.
class ServedRoutes {
 public:
  explicit ServedRoutes(ServerLimits limits) : server_(routes_, limits) {
    port_ = server_.bind(0).value_or(-1);
    thread_ = std::thread([this] { server_.serve(); });
  }
  ServedRoutes(const ServedRoutes&) = delete;
  ServedRoutes& operator=(const ServedRoutes&) = delete;
  ~ServedRoutes() {
    routes_.release();
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  TestRoutes& routes() { return routes_; }

 private:
  TestRoutes routes_;
  HttpServer server_;
  int port_ = -1;
  std::thread thread_;
};

// Requests sent together on one connection, a body split from its head: each is answered, in
// order, on the connection kept alive.
TEST(ServeHttpServer, AnswersRequestsSentTogetherOnOneConnectionInOrder) {
  const ServedRoutes served(ServerLimits{});
  const auto socket = connect_to(served.port());
  ASSERT_TRUE(socket.is_open());
  ASSERT_TRUE(send_all(socket,
                       "GET /a HTTP/1.1\r\nHost: h\r\n\r\n"
                       "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhel"));
  ASSERT_TRUE(send_all(socket, "lo"));
  ASSERT_TRUE(send_all(socket, "GET /a HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  const auto answers = read_to_end(socket);
  ASSERT_TRUE(answers.has_value());
  EXPECT_EQ(answers_in(*answers), (std::vector<std::string>{"200 a", "200 hello", "200 a"}))
      << *answers;
}

// The body of a request refused before it was read is never taken for a request of its own: the
// connection ends after the refusal.
TEST(ServeHttpServer, EndsAConnectionWhoseRequestWasAnsweredBeforeItsBodyWasRead) {
  const ServedRoutes served(ServerLimits{});
  const auto socket = connect_to(served.port());
  ASSERT_TRUE(socket.is_open());
  const std::string body = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_TRUE(send_all(socket, "POST /refused HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body));
  const auto answers = read_to_end(socket);
  ASSERT_TRUE(answers.has_value()) << "the connection stayed open";
  EXPECT_EQ(answers_in(*answers), std::vector<std::string>{"403 refused"}) << *answers;
}

TEST(ServeHttpServer, ClosesAConnectionWhoseHeadIsNotCompleteByItsDeadline) {
  const ServedRoutes served(ServerLimits{.head_deadline = std::chrono::milliseconds(100)});
  for (const auto& [sent, answer] :
       {std::pair<std::string, std::string>{"", ""},
        {"GET /a HTTP/1.1\r\nHost: h\r\n", "408 \"request head not complete in time\""}}) {
    SCOPED_TRACE(sent);
    const auto socket = connect_to(served.port());
    ASSERT_TRUE(socket.is_open());
    ASSERT_TRUE(send_all(socket, sent));
    const auto received = read_to_end(socket);
    ASSERT_TRUE(received.has_value()) << "the connection stayed open";
    EXPECT_EQ(answer.empty() ? *received : answers_in(*received).at(0), answer) << *received;
  }
}

TEST(ServeHttpServer, ClosesTheOldestWaitingConnectionsBeyondItsBound) {
  const ServedRoutes served(ServerLimits{.max_connections = 4});
  std::vector<fs::File> idle;
  for (int i = 0; i < 6; ++i) {
    idle.push_back(connect_to(served.port()));
    ASSERT_TRUE(idle.back().is_open());
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read_to_end(idle[i]), std::optional<std::string>(""));
  }
  ASSERT_TRUE(send_all(idle.back(), "GET /a HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  const auto answer = read_to_end(idle.back());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answers_in(*answer), std::vector<std::string>{"200 a"});
}

// A flood of connections that never complete a request closes its own oldest first: the page's
// idle kept-alive connections, answered before, stay open and answer again.
TEST(ServeHttpServer, UnderAFloodClosesConnectionsThatNeverCompletedARequestFirst) {
  const ServedRoutes served(ServerLimits{.max_connections = 8});
  struct Kept {
    const char* name;
    std::string request;
    fs::File socket;
  };
  Kept kept[] = {
      {"answered a request with the token", "GET /a HTTP/1.1\r\nHost: h\r\nX-Page: 1\r\n\r\n", {}},
      {"answered a request without it", "GET /a HTTP/1.1\r\nHost: h\r\n\r\n", {}},
  };
  for (auto& k : kept) {
    k.socket = connect_to(served.port());
    ASSERT_TRUE(k.socket.is_open());
    ASSERT_TRUE(send_all(k.socket, k.request));
    EXPECT_EQ(read_answer(k.socket), "200 a") << k.name;
  }
  std::vector<fs::File> flood;
  for (int i = 0; i < 50; ++i) {
    flood.push_back(connect_to(served.port()));
    ASSERT_TRUE(flood.back().is_open());
  }
  EXPECT_EQ(read_to_end(flood.front()), std::optional<std::string>(""));
  for (auto& k : kept) {
    SCOPED_TRACE(k.name);
    EXPECT_TRUE(send_all(k.socket, k.request));
    EXPECT_EQ(read_answer(k.socket), "200 a");
  }
}

// Requests beyond the bound of those waiting for a worker are answered 503 and closed at once:
// the descriptors held stay bounded, and the page's requests, served by workers of their own, are
// answered all the while and after.
TEST(ServeHttpServer, RefusesRequestsBeyondTheWaitingBoundAndAnswersThePage) {
  constexpr std::size_t workers = 2;
  constexpr std::size_t queued = 4;
  constexpr int clients = 40;
  ServedRoutes served(ServerLimits{.workers = 1, .open_workers = workers, .max_queued = queued});
  const auto page_answer = [&] {
    const auto socket = connect_to(served.port());
    send_all(socket, "GET /a HTTP/1.1\r\nHost: h\r\nX-Page: 1\r\nConnection: close\r\n\r\n");
    const auto answer = read_to_end(socket);
    return answer ? answers_in(*answer) : std::vector<std::string>{};
  };
  // Answered once first, so that the server has opened what it keeps open.
  EXPECT_EQ(page_answer(), std::vector<std::string>{"200 a"});
  const auto descriptors = open_descriptors();
  std::vector<fs::File> waiting;
  for (int i = 0; i < clients; ++i) {
    waiting.push_back(connect_to(served.port()));
    ASSERT_TRUE(waiting.back().is_open());
    ASSERT_TRUE(send_all(waiting.back(), "GET /wait HTTP/1.1\r\nHost: h\r\n\r\n"));
    // The workers hold the first requests before any other comes.
    if (i + 1 == int{workers}) {
      ASSERT_TRUE(served.routes().wait_for_waiting(workers));
    }
  }
  // Every connection beyond the workers and the queue is answered and closed.
  std::vector<std::string> received(clients);
  std::vector<bool> ended(clients, false);
  const auto count_ended = [&] {
    for (int i = 0; i < clients; ++i) {
      std::array<char, 512> chunk{};
      ssize_t got = 0;
      while (!ended[i] &&
             (got = ::recv(waiting[i].fd(), chunk.data(), chunk.size(), MSG_DONTWAIT)) > 0) {
        received[i].append(chunk.data(), static_cast<std::size_t>(got));
      }
      if (got == 0) ended[i] = true;
    }
    return std::ranges::count(ended, true);
  };
  ASSERT_TRUE(test::wait_until([&] { return count_ended() == clients - int{workers + queued}; }))
      << count_ended() << " refused";
  for (int i = 0; i < clients; ++i) {
    if (!ended[i]) continue;
    EXPECT_EQ(answers_in(received[i]),
              std::vector<std::string>{"503 \"too many requests waiting\""});
  }
  // The server holds a descriptor for each request at work or waiting, and none for the others.
  EXPECT_LE(open_descriptors(), descriptors + clients + workers + queued);
  EXPECT_EQ(page_answer(), std::vector<std::string>{"200 a"});

  served.routes().release();
  for (int i = 0; i < clients; ++i) {
    if (ended[i]) continue;
    EXPECT_EQ(read_answer(waiting[i]), "200 a");
  }
  EXPECT_EQ(page_answer(), std::vector<std::string>{"200 a"});
}

// The two kinds of server of this program, each with its way to serve and to stop: the loopback
// host's, and the library's own that the tests serve through AcceptLoop.
struct BoundedServing {
  TestRoutes routes;
  HttpServer server{routes, ServerLimits{.workers = 1}};
  int bind() { return server.bind(0).value_or(-1); }
  bool serve() { return server.serve(); }
  void stop() { server.stop(); }
};

struct LibraryServing {
  LibraryServing() {
    server.new_task_queue = [] { return new httplib::ThreadPool(1); };
  }
  int bind() { return server.bind_to_any_port("127.0.0.1"); }
  bool serve() { return loop.run(); }
  void stop() { loop.stop(); }

  httplib::Server server;
  AcceptLoop loop{server};
};

template <class Serving>
class ServeStop : public ::testing::Test {};
using Servings = ::testing::Types<BoundedServing, LibraryServing>;
TYPED_TEST_SUITE(ServeStop, Servings);

TYPED_TEST(ServeStop, AStopBeforeServingClosesThePortAndServingEndsAtOnce) {
  TypeParam serving;
  const int port = serving.bind();
  ASSERT_GT(port, 0);
  serving.stop();
  EXPECT_FALSE(connect_to(port).is_open()) << "the port still takes connections";
  EXPECT_TRUE(serving.serve());
}

// serve() and stop() released at the same moment, over and over: each trial ends, whichever
// comes first, and leaves no descriptor open.
TYPED_TEST(ServeStop, ServingAndStoppingAtOnceAlwaysEnd) {
  constexpr int trials = 2000;
  const auto descriptors = open_descriptors();
  auto ended = std::make_shared<std::promise<int>>();
  auto trials_ended = ended->get_future();
  // On a thread of its own, so that a trial that never ends fails the test instead of hanging it.
  std::thread([ended] {
    int count = 0;
    for (; count < trials; ++count) {
      TypeParam serving;
      if (serving.bind() <= 0) break;
      std::latch start(2);
      std::thread server([&] {
        start.arrive_and_wait();
        serving.serve();
      });
      start.arrive_and_wait();
      serving.stop();
      server.join();
    }
    ended->set_value(count);
  }).detach();
  ASSERT_EQ(trials_ended.wait_for(test::load_deadline), std::future_status::ready)
      << "serve() or stop() never returned";
  EXPECT_EQ(trials_ended.get(), trials);
  EXPECT_EQ(open_descriptors(), descriptors);
}

// The order a race rarely plays: run() has settled to serve, then stop() settles to wait for the
// loop, and only then does run() go on. Both end, every time.
TEST(ServeAcceptLoop, AStopSettledWhileServingIsAboutToStartEndsBoth) {
  // Shared with the threads, which may outlive the test when a side never returns.
  const auto serving = std::make_shared<LibraryServing>();
  ASSERT_GT(serving->bind(), 0);
  AcceptLoop* const loop = &serving->loop;
  auto run_settled = std::make_shared<std::promise<void>>();
  auto stop_settled = std::make_shared<std::promise<void>>();
  loop->set_step_hook([run_settled, stop_settled](AcceptLoop::Step step) {
    if (step == AcceptLoop::Step::run_settled) {
      run_settled->set_value();
      stop_settled->get_future().wait();
    } else {
      stop_settled->set_value();
    }
  });
  auto ended = std::make_shared<std::promise<bool>>();
  auto both_ended = ended->get_future();
  // On threads of their own, so that a side that never returns fails the test instead of hanging
  // it.
  auto served = std::make_shared<std::future<bool>>(
      std::async(std::launch::async, [serving] { return serving->serve(); }));
  std::thread([serving, run_settled, ended, served] {
    run_settled->get_future().wait();
    serving->stop();
    ended->set_value(served->get());
  }).detach();
  ASSERT_EQ(both_ended.wait_for(test::load_deadline), std::future_status::ready)
      << "run() or stop() never returned";
  EXPECT_TRUE(both_ended.get());
}

}  // namespace
}  // namespace quelt::serve
