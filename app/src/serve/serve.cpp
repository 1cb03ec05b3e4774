#include "serve/serve.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include "app/app.hpp"
#include "base64/base64.hpp"
#include "config/config.hpp"
#include "dispatch/args.hpp"
#include "json/json.hpp"
#include "opener/opener.hpp"

namespace quelt::serve {

void ServeShell::emit(std::string_view event, std::string payload_json) {
  events_.emit(std::string(event), std::move(payload_json));
}

std::expected<std::string, Error> make_token() {
  std::array<std::uint8_t, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return std::unexpected(Error("the system's random source failed"));
  }
  return base64::encode_url(bytes);
}

std::string page_url(int port, std::string_view token) {
  return fmt::format("http://127.0.0.1:{}/#token={}", port, token);
}

namespace {

using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;

constexpr std::string_view json_type = "application/json";
// A quiet stream still gets a comment line now and then, so a vanished listener is noticed.
constexpr std::chrono::seconds keep_alive_interval{15};
// Every event stream and every long command holds one thread.
constexpr std::size_t server_threads = 32;

void refuse(Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(json::quote(text), std::string(json_type));
}

void send_answer(Response& res, dispatch::Answer answer, int error_status) {
  res.set_header("Cache-Control", "no-store");
  switch (answer.kind) {
    case dispatch::AnswerKind::value:
      res.status = 200;
      res.set_content(std::move(answer.json), std::string(json_type));
      return;
    case dispatch::AnswerKind::bytes:
      res.status = 200;
      res.set_content(std::string(answer.bytes.begin(), answer.bytes.end()),
                      "application/octet-stream");
      return;
    case dispatch::AnswerKind::error:
      res.status = error_status;
      res.set_content(std::move(answer.json), std::string(json_type));
      return;
  }
}

// The argument object of a call: an empty body counts as {}.
std::expected<json::Json, std::string> parse_arguments(const std::string& body) {
  if (body.empty()) return json::Json::object();
  auto parsed = json::Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::unexpected(std::string("request body is not JSON"));
  if (!parsed.is_object()) {
    return std::unexpected(std::string("request body must be a JSON object"));
  }
  return parsed;
}

// The library answers some requests by itself (a body over the limit, a malformed request).
std::string_view library_error_text(int status) {
  switch (status) {
    case 400:
      return "malformed request";
    case 404:
      return "not found";
    case 413:
      return "request body too large";
    default:
      return "request failed";
  }
}

bool same_text(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace

struct HttpHost::Impl {
  Impl(const dispatch::Dispatcher& dispatcher_in, ServeShell& shell_in, HostOptions options_in)
      : dispatcher(dispatcher_in), shell(shell_in), options(std::move(options_in)) {
    if (options.test_shell) {
      auto recorder = std::make_unique<opener::RecordingLauncher>();
      opener_log = recorder.get();
      launcher = std::move(recorder);
    } else {
      launcher = std::make_unique<opener::XdgOpenLauncher>();
    }
  }

  bool host_allowed(const Request& req) const {
    const auto host = req.get_header_value("Host");
    return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
  }

  bool origin_allowed(const Request& req) const {
    if (!req.has_header("Origin")) return true;
    const auto origin = req.get_header_value("Origin");
    return origin == fmt::format("http://127.0.0.1:{}", port) ||
           origin == fmt::format("http://localhost:{}", port);
  }

  bool needs_token(const std::string& path) const {
    return path.starts_with("/ipc/") || path.starts_with("/shell/") || path == "/events" ||
           (options.test_shell && path.starts_with("/__test/"));
  }

  bool token_given(const Request& req) const {
    if (req.has_header("X-Quelt-Token")) {
      return same_text(req.get_header_value("X-Quelt-Token"), options.token);
    }
    // An EventSource cannot send headers: the stream alone takes the token in the query.
    return req.path == "/events" && req.has_param("token") &&
           same_text(req.get_param_value("token"), options.token);
  }

  HandlerResponse check(const Request& req, Response& res) const {
    if (!host_allowed(req)) {
      refuse(res, 403,
             fmt::format("request refused: the Host must be 127.0.0.1:{0} or localhost:{0}", port));
      return HandlerResponse::Handled;
    }
    if (!origin_allowed(req)) {
      refuse(res, 403, "request refused: requests from other origins are not allowed");
      return HandlerResponse::Handled;
    }
    if (needs_token(req.path) && !token_given(req)) {
      refuse(res, 403, "request refused: missing or wrong token");
      return HandlerResponse::Handled;
    }
    return HandlerResponse::Unhandled;
  }

  void handle_ipc(const Request& req, Response& res) const {
    auto args = parse_arguments(req.body);
    if (!args) return refuse(res, 400, args.error());
    auto answered = std::make_shared<std::promise<dispatch::Answer>>();
    auto answer = answered->get_future();
    const bool known =
        dispatcher.dispatch(req.matches[1].str(), std::move(*args),
                            [answered](dispatch::Answer a) { answered->set_value(std::move(a)); });
    send_answer(res, answer.get(), known ? 400 : 404);
  }

  void handle_shell(const Request& req, Response& res) const {
    const std::string service = req.matches[1].str();
    auto object = parse_arguments(req.body);
    if (!object) return refuse(res, 400, object.error());
    const dispatch::Args args(service, *object);

    if (service == "app_name") {
      return send_answer(res, dispatch::value_answer(shell.package_info().product_name), 400);
    }
    if (service == "app_version") {
      return send_answer(res, dispatch::value_answer(shell.package_info().version), 400);
    }
    if (options.test_shell && (service == "open_dialog" || service == "save_dialog")) {
      return send_answer(res, dispatch::value_answer(next_dialog_answer()), 400);
    }
    std::string target;
    if (service == "open_path") {
      auto path = args.text("path");
      if (!path) return send_answer(res, std::move(path.error()), 400);
      auto temp = shell.temp_dir();
      if (!temp) return refuse(res, 400, temp.error().text());
      auto checked = opener::check_path(*path, *temp);
      if (!checked) return refuse(res, 403, checked.error().text());
      target = checked->string();
    } else if (service == "open_url") {
      auto url = args.text("url");
      if (!url) return send_answer(res, std::move(url.error()), 400);
      auto checked = opener::check_url(*url);
      if (!checked) return refuse(res, 403, checked.error().text());
      target = std::move(*checked);
    } else {
      return refuse(res, 404, fmt::format("Shell service {} not found", service));
    }
    if (auto launched = launcher->launch(target); !launched) {
      return refuse(res, 400, launched.error().text());
    }
    send_answer(res, dispatch::value_answer(nullptr), 400);
  }

  void handle_events(Response& res) {
    auto subscription = shell.events().subscribe();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream", [subscription](std::size_t /*offset*/, httplib::DataSink& sink) {
          Event event;
          switch (subscription->next(keep_alive_interval, event)) {
            case Subscription::Wait::event: {
              const auto message = format_event(event);
              return sink.write(message.data(), message.size());
            }
            case Subscription::Wait::timeout: {
              constexpr std::string_view comment = ": keep-alive\n\n";
              return sink.write(comment.data(), comment.size());
            }
            case Subscription::Wait::closed:
              break;
          }
          sink.done();
          return true;
        });
  }

  void handle_test_event(const Request& req, Response& res, std::string_view route) const {
    auto object = parse_arguments(req.body);
    if (!object) return refuse(res, 400, object.error());
    const dispatch::Args args(route, *object);
    json::Writer payload;
    if (route == "menu-click") {
      auto id = args.text("id");
      if (!id) return send_answer(res, std::move(id.error()), 400);
      payload.value(*id);
      shell.emit("menu", payload.take());
    } else {
      static constexpr std::array<std::string_view, 4> kinds = {"enter", "over", "leave", "drop"};
      auto type = args.one_of("type", kinds);
      if (!type) return send_answer(res, std::move(type.error()), 400);
      const auto paths = object->find("paths");
      if (paths == object->end() || !paths->is_array() ||
          !std::ranges::all_of(*paths, [](const auto& p) { return p.is_string(); })) {
        return send_answer(res, args.refuse("paths", "expected a list of texts"), 400);
      }
      payload.begin_object().field("type", *type).key("paths").value(*paths).end_object();
      shell.emit("drag-drop", payload.take());
    }
    send_answer(res, dispatch::value_answer(nullptr), 400);
  }

  // The test shell's dialogs answer from a queue that the test fills; an empty queue answers
  // null, as a cancelled dialog does.
  json::Json next_dialog_answer() const {
    const std::lock_guard hold(dialog_mutex);
    if (dialog_answers.empty()) return nullptr;
    json::Json answer = std::move(dialog_answers.front());
    dialog_answers.pop_front();
    return answer;
  }

  void queue_dialog_answers(const Request& req, Response& res) const {
    const auto answers = json::Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    const auto is_answer = [](const json::Json& a) {
      return a.is_null() || a.is_string() ||
             (a.is_array() && std::ranges::all_of(a, [](const auto& p) { return p.is_string(); }));
    };
    if (!answers.is_array() || !std::ranges::all_of(answers, is_answer)) {
      return refuse(res, 400, "expected a list of dialog answers: null, a path or a list of paths");
    }
    {
      const std::lock_guard hold(dialog_mutex);
      for (const auto& answer : answers)
        dialog_answers.push_back(answer);
    }
    send_answer(res, dispatch::value_answer(nullptr), 400);
  }

  void handle_asset(const Request& req, Response& res) const {
    std::string_view path = req.target;
    path = path.substr(0, path.find_first_of("?#"));
    auto asset = assets::serve(options.assets, path);
    if (!asset) return refuse(res, 500, asset.error().text());
    res.set_content(std::string(asset->bytes.begin(), asset->bytes.end()), asset->content_type);
  }

  void install_routes() {
    server.new_task_queue = [] { return new httplib::ThreadPool(server_threads); };
    server.set_payload_max_length(max_request_body);
    // SO_REUSEADDR only: the library's default SO_REUSEPORT would let a second instance share
    // the port instead of failing.
    server.set_socket_options([](socket_t sock) {
      const int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_pre_routing_handler(
        [this](const Request& req, Response& res) { return check(req, res); });
    server.set_error_handler([](const Request& /*req*/, Response& res) {
      if (res.body.empty()) {
        res.set_content(json::quote(library_error_text(res.status)), std::string(json_type));
      }
    });

    server.Post(R"(/ipc/([^/]*))",
                [this](const Request& req, Response& res) { handle_ipc(req, res); });
    server.Post(R"(/shell/([^/]*))",
                [this](const Request& req, Response& res) { handle_shell(req, res); });
    server.Get("/events", [this](const Request& /*req*/, Response& res) { handle_events(res); });
    if (options.test_shell) {
      server.Post("/__test/menu-click", [this](const Request& req, Response& res) {
        handle_test_event(req, res, "menu-click");
      });
      server.Post("/__test/drag-drop", [this](const Request& req, Response& res) {
        handle_test_event(req, res, "drag-drop");
      });
      server.Post("/__test/dialog-answers",
                  [this](const Request& req, Response& res) { queue_dialog_answers(req, res); });
      server.Get("/__test/opener-log", [this](const Request& /*req*/, Response& res) {
        send_answer(res, dispatch::value_answer(opener_log->log()), 400);
      });
    }
    server.Get(".*", [this](const Request& req, Response& res) { handle_asset(req, res); });
  }

  const dispatch::Dispatcher& dispatcher;
  ServeShell& shell;
  HostOptions options;
  std::unique_ptr<opener::Launcher> launcher;
  opener::RecordingLauncher* opener_log = nullptr;  // the launcher itself under --test-shell
  mutable std::mutex dialog_mutex;
  mutable std::deque<json::Json> dialog_answers;  // guarded by dialog_mutex
  httplib::Server server;
  int port = 0;
  std::atomic<bool> listen_entered = false;
  std::atomic<bool> listen_returned = false;
  std::atomic<bool> stop_requested = false;
};

HttpHost::HttpHost(const dispatch::Dispatcher& dispatcher, ServeShell& shell, HostOptions options)
    : impl_(std::make_unique<Impl>(dispatcher, shell, std::move(options))) {
  impl_->install_routes();
}

HttpHost::~HttpHost() = default;

std::expected<int, Error> HttpHost::bind(int port) {
  errno = 0;
  int bound = port;
  if (port == 0) {
    bound = impl_->server.bind_to_any_port("127.0.0.1");
  } else if (!impl_->server.bind_to_port("127.0.0.1", port)) {
    bound = -1;
  }
  if (bound < 0) {
    const int err = errno;
    const auto where = fmt::format("cannot listen on 127.0.0.1:{}", port);
    if (err == 0) return std::unexpected(Error(where));
    return std::unexpected(Error::from_errno(err).with_context(where));
  }
  impl_->port = bound;
  return bound;
}

// The library's stop() does nothing until its accept loop runs, so a stop that comes early
// is remembered here: either listen() sees it before it starts, or stop() waits for the loop.
bool HttpHost::listen() {
  impl_->listen_entered = true;
  if (impl_->stop_requested) return true;
  const bool ok = impl_->server.listen_after_bind();
  impl_->listen_returned = true;
  return ok || impl_->stop_requested;
}

void HttpHost::stop() {
  impl_->stop_requested = true;
  impl_->shell.events().close();
  if (!impl_->listen_entered) return;
  while (!impl_->server.is_running() && !impl_->listen_returned) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  impl_->server.stop();
}

void run(const startup::AppConfig& config, int port, bool test_shell) {
  // The stop signals are blocked before any thread exists and taken by one thread of their
  // own, so that stopping the server is an ordinary call.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  ServeShell shell(config.package);
  pool::ThreadPool pool(app::task_threads);
  app::Backend backend(shell, app::pool_spawner(pool));
  auto token = make_token();
  if (!token) startup::exit_run_failed(token.error());
  HttpHost host(backend.dispatcher, shell,
                HostOptions{.token = *token, .test_shell = test_shell, .assets = config.assets});
  auto bound = host.bind(port);
  if (!bound) startup::exit_run_failed(bound.error());

  std::thread([&host, stop_signals] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    host.stop();
  }).detach();

  std::printf("%s\n", page_url(*bound, *token).c_str());
  std::fflush(stdout);
  if (!host.listen()) startup::exit_run_failed(Error("the HTTP server stopped unexpectedly"));
  // Tasks still running are abandoned with the process, as when the window closes.
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace quelt::serve
