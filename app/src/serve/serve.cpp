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

#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "app/app.hpp"
#include "base64/base64.hpp"
#include "chooser/chooser.hpp"
#include "config/config.hpp"
#include "dispatch/args.hpp"
#include "json/json.hpp"
#include "menu/menu.hpp"
#include "opener/opener.hpp"
#include "pool/pool.hpp"
#include "secret/secret.hpp"
#include "serve/bounded_server.hpp"
#include "services/services.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"
#include "updater/service.hpp"

namespace quelt::serve {

void ServeShell::emit(std::string_view event, std::string payload_json) {
  events_.emit(std::string(event), std::move(payload_json));
}

bool ServeShell::window_exists(std::string_view label) const {
  const std::lock_guard hold(record_mutex_);
  return std::ranges::any_of(windows_, [&](const auto& w) { return w.spec.label == label; });
}

std::expected<void, Error> ServeShell::focus_window(std::string_view label) {
  const std::lock_guard hold(record_mutex_);
  for (auto& window : windows_) {
    if (window.spec.label == label) {
      ++window.focused;
      return {};
    }
  }
  return HostShell::focus_window(label);
}

std::expected<void, Error> ServeShell::create_window(const shell::WindowSpec& spec) {
  if (!test_shell_) return HostShell::create_window(spec);
  const std::lock_guard hold(record_mutex_);
  windows_.push_back(RecordedWindow{.spec = spec, .focused = 0});
  return {};
}

Error ServeShell::restart() {
  if (!test_shell_) return HostShell::restart();
  const std::lock_guard hold(record_mutex_);
  ++restarts_;
  return Error("restart recorded by the test shell");
}

json::Json ServeShell::recorded_windows() const {
  const std::lock_guard hold(record_mutex_);
  json::Json list = json::Json::array();
  for (const auto& [spec, focused] : windows_) {
    list.push_back(json::Json{{"label", spec.label},
                              {"title", spec.title},
                              {"url", spec.url},
                              {"init_script", spec.init_script},
                              {"width", spec.width},
                              {"height", spec.height},
                              {"min_width", spec.min_width},
                              {"min_height", spec.min_height},
                              {"focused", focused}});
  }
  return list;
}

int ServeShell::recorded_restarts() const {
  const std::lock_guard hold(record_mutex_);
  return restarts_;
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

// Sets the body as a content provider of known length: the library compresses a body set with
// set_content when the request accepts gzip or Brotli (Brotli at its slowest setting, on every
// request), which costs far more than it saves on a loopback connection, but leaves such a
// provider's bytes alone.
void set_body(Response& res, std::string body, std::string_view type) {
  if (body.empty()) {
    res.set_content(std::string(), std::string(type));
    return;
  }
  const auto size = body.size();
  res.set_content_provider(size, std::string(type),
                           [shared = std::make_shared<const std::string>(std::move(body))](
                               std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(shared->data() + offset, length);
                           });
}

// Whether the request's Accept-Encoding names "br" without q=0.
bool accepts_brotli(const Request& req) {
  const std::string header = req.get_header_value("Accept-Encoding");
  std::string_view rest = header;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const auto item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const auto semicolon = item.find(';');
    if (text::ascii_lower(text::trim(item.substr(0, semicolon))) != "br") continue;
    if (semicolon == std::string_view::npos) return true;
    const auto parameter = text::ascii_lower(text::trim(item.substr(semicolon + 1)));
    if (!parameter.starts_with("q=")) return true;
    return parameter.find_first_not_of("0.", 2) != std::string::npos;
  }
  return false;
}

void refuse(Response& res, int status, std::string_view text) {
  res.status = status;
  set_body(res, json::quote(text), json_type);
}

void send_answer(Response& res, dispatch::Answer answer, int error_status) {
  res.set_header("Cache-Control", "no-store");
  switch (answer.kind) {
    case dispatch::AnswerKind::value:
      res.status = 200;
      set_body(res, std::move(answer.json), json_type);
      return;
    case dispatch::AnswerKind::bytes:
      res.status = 200;
      set_body(res, std::string(answer.bytes.begin(), answer.bytes.end()),
               "application/octet-stream");
      return;
    case dispatch::AnswerKind::error:
      res.status = error_status;
      set_body(res, std::move(answer.json), json_type);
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

int status_of(services::Outcome outcome) {
  switch (outcome) {
    case services::Outcome::ok:
      return 200;
    case services::Outcome::forbidden:
      return 403;
    case services::Outcome::not_found:
      return 404;
    case services::Outcome::bad_request:
      break;
  }
  return 400;
}

// A browser page cannot reach the desktop's file chooser: every open and save dialog answers
// that the page shows its own, which browses the folders through `list_folder`. The test
// shell's dialogs first answer from a queue that the test fills.
class PageDialogs final : public services::Dialogs {
 public:
  void push(const json::Json& answers) {
    const std::lock_guard hold(mutex_);
    for (const auto& answer : answers)
      answers_.push_back(answer);
  }
  void open(const services::OpenDialogOptions& /*options*/, services::DialogDone done) override {
    done(next());
  }
  void save(const services::SaveDialogOptions& /*options*/, services::DialogDone done) override {
    done(next());
  }

 private:
  json::Json next() {
    const std::lock_guard hold(mutex_);
    if (answers_.empty()) return chooser::page_answer();
    json::Json answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }

  std::mutex mutex_;
  std::deque<json::Json> answers_;  // guarded by mutex_
};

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

  // A report is found by its id alone, which only a holder of the token is told.
  bool needs_token(const std::string& path) const {
    return path.starts_with("/ipc/") || path.starts_with("/shell/") ||
           path.starts_with("/events") || (options.test_shell && path.starts_with("/__test/"));
  }

  // The token travels in a header only, never in an address.
  bool token_given(const Request& req) const {
    return req.has_header("X-Quelt-Token") &&
           secret::same(req.get_header_value("X-Quelt-Token"), options.token);
  }

  // An EventSource cannot send headers: the event stream takes a one-use ticket in its query.
  bool ticket_given(const Request& req) {
    return req.method == "GET" && req.path == "/events" && req.has_param("ticket") &&
           tickets.redeem(req.get_param_value("ticket"), StreamTickets::Clock::now());
  }

  HandlerResponse check(const Request& req, Response& res) {
    if (!host_allowed(req)) {
      refuse(res, 403,
             fmt::format("request refused: the Host must be 127.0.0.1:{0} or localhost:{0}", port));
      return HandlerResponse::Handled;
    }
    if (!origin_allowed(req)) {
      refuse(res, 403, "request refused: requests from other origins are not allowed");
      return HandlerResponse::Handled;
    }
    if (needs_token(req.path)) {
      if (token_given(req) || ticket_given(req)) return HandlerResponse::Unhandled;
      refuse(res, 403, "request refused: missing or wrong token");
      return HandlerResponse::Handled;
    }
    // Every route that takes a body takes the token too: any other body is never read, so that
    // a client without the token cannot hold a worker by sending one slowly.
    static constexpr std::array<std::string_view, 5> with_body = {"POST", "PUT", "PATCH", "DELETE",
                                                                  "PRI"};
    if (std::ranges::find(with_body, req.method) != with_body.end()) {
      refuse(res, 404, library_error_text(404));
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

  void handle_shell(const Request& req, Response& res) {
    auto object = parse_arguments(req.body);
    if (!object) return refuse(res, 400, object.error());
    // Every service answers at once here, a dialog included (with its queued test answer or the
    // word that the page chooses).
    auto answered = std::make_shared<std::promise<services::ServiceAnswer>>();
    auto answer = answered->get_future();
    services::handle(services::Services{.shell = shell,
                                        .launcher = *launcher,
                                        .dialogs = &dialogs,
                                        .folder_listing = true,
                                        .page_reports = options.reports.get(),
                                        .updates_configured = options.updates_configured},
                     req.matches[1].str(), *object,
                     [answered](services::ServiceAnswer a) { answered->set_value(std::move(a)); });
    auto [reply, outcome] = answer.get();
    send_answer(res, std::move(reply), status_of(outcome));
  }

  // An exported report, for a tab of the browser: the reason of a refusal is shown as text.
  void handle_report(const Request& req, Response& res) const {
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Content-Type-Options", "nosniff");
    const auto refuse_report = [&](int status, std::string_view reason) {
      res.status = status;
      set_body(res, std::string(reason), "text/plain; charset=utf-8");
    };
    const std::string id = req.matches[1].str();
    if (!options.reports) return refuse_report(404, "no report has the id " + id);
    auto report = options.reports->read(id);
    if (!report) {
      const bool gone = report.error().missing == exports::Missing::changed;
      return refuse_report(gone ? 410 : 404, report.error().error.text());
    }
    if (report->name != req.matches[2].str()) {
      return refuse_report(404,
                           fmt::format("the report {} is not named {}", id, req.matches[2].str()));
    }
    // Our own document, kept apart from the page all the same: a unique origin of its own,
    // nothing that runs, loads or submits.
    res.set_header("Content-Security-Policy",
                   "sandbox; default-src 'none'; style-src 'unsafe-inline'; img-src data:");
    res.status = 200;
    set_body(res, std::move(report->html), "text/html; charset=utf-8");
  }

  void issue_ticket(Response& res) {
    auto ticket = make_token();
    if (!ticket) return refuse(res, 500, ticket.error().text());
    tickets.add(*ticket, StreamTickets::Clock::now());
    send_answer(res, dispatch::value_answer(*ticket), 500);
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

  void queue_dialog_answers(const Request& req, Response& res) {
    const auto answers = json::Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    const auto is_answer = [](const json::Json& a) {
      return a.is_null() || a.is_string() ||
             (a.is_array() && std::ranges::all_of(a, [](const auto& p) { return p.is_string(); }));
    };
    if (!answers.is_array() || !std::ranges::all_of(answers, is_answer)) {
      return refuse(res, 400, "expected a list of dialog answers: null, a path or a list of paths");
    }
    dialogs.push(answers);
    send_answer(res, dispatch::value_answer(nullptr), 400);
  }

  void handle_asset(const Request& req, Response& res) const {
    std::string_view path = req.target;
    path = path.substr(0, path.find_first_of("?#"));
    auto asset = assets::serve(options.assets, path, accepts_brotli(req));
    if (!asset) return refuse(res, 500, asset.error().text());
    // The files are stored Brotli-compressed: a browser that takes Brotli gets them as they are.
    if (asset->brotli) res.set_header("Content-Encoding", "br");
    res.set_header("Vary", "Accept-Encoding");
    set_body(res, std::string(asset->bytes.begin(), asset->bytes.end()), asset->content_type);
  }

  void install_routes() {
    server.set_payload_max_length(max_request_body);
    server.set_pre_routing_handler(
        [this](const Request& req, Response& res) { return check(req, res); });
    server.set_error_handler([](const Request& /*req*/, Response& res) {
      if (res.body.empty() && !res.content_provider_) {
        set_body(res, json::quote(library_error_text(res.status)), json_type);
      }
    });

    server.Post(R"(/ipc/([^/]*))",
                [this](const Request& req, Response& res) { handle_ipc(req, res); });
    server.Post(R"(/shell/([^/]*))",
                [this](const Request& req, Response& res) { handle_shell(req, res); });
    server.Get("/events", [this](const Request& /*req*/, Response& res) { handle_events(res); });
    server.Post("/events/ticket",
                [this](const Request& /*req*/, Response& res) { issue_ticket(res); });
    server.Get(R"(/reports/([A-Za-z0-9_-]+)/([^/]+))",
               [this](const Request& req, Response& res) { handle_report(req, res); });
    server.Get(R"(/reports/.*)", [](const Request& /*req*/, Response& res) {
      res.status = 404;
      set_body(res, "no such report", "text/plain; charset=utf-8");
    });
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
      server.Get("/__test/menu", [this](const Request& /*req*/, Response& res) {
        const auto installed = shell.installed_menu();
        send_answer(res, dispatch::value_answer(installed ? menu::to_json(*installed) : nullptr),
                    400);
      });
      server.Get("/__test/windows", [this](const Request& /*req*/, Response& res) {
        send_answer(res, dispatch::value_answer(shell.recorded_windows()), 400);
      });
      server.Get("/__test/restarts", [this](const Request& /*req*/, Response& res) {
        send_answer(res, dispatch::value_answer(shell.recorded_restarts()), 400);
      });
    }
    server.Get(".*", [this](const Request& req, Response& res) { handle_asset(req, res); });
  }

  const dispatch::Dispatcher& dispatcher;
  ServeShell& shell;
  HostOptions options;
  std::unique_ptr<opener::Launcher> launcher;
  opener::RecordingLauncher* opener_log = nullptr;  // the launcher itself under --test-shell
  PageDialogs dialogs;
  StreamTickets tickets;
  BoundedServer front{ServerLimits{.workers = server_threads}};
  httplib::Server& server = front.routes();
  int port = 0;
};

HttpHost::HttpHost(const dispatch::Dispatcher& dispatcher, ServeShell& shell, HostOptions options)
    : impl_(std::make_unique<Impl>(dispatcher, shell, std::move(options))) {
  impl_->install_routes();
}

HttpHost::~HttpHost() = default;

std::expected<int, Error> HttpHost::bind(int port) {
  auto bound = impl_->front.bind(port);
  if (!bound) {
    return std::unexpected(
        bound.error().with_context(fmt::format("cannot listen on 127.0.0.1:{}", port)));
  }
  impl_->port = *bound;
  return *bound;
}

bool HttpHost::listen() {
  return impl_->front.serve();
}

void HttpHost::stop() {
  impl_->shell.events().close();
  impl_->front.stop();
}

namespace {

// The write end of the pipe the stop signals are reported through.
int stop_pipe_write = -1;

// How long a stop waits for the connections in flight before the process ends.
constexpr int stop_grace_ms = 500;

void on_stop_signal(int /*signal_number*/) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(stop_pipe_write, &byte, 1);
}

}  // namespace

void run(const startup::AppConfig& config, int port, bool test_shell) {
  // A stop signal only writes to a pipe; a thread of its own reads it and stops the server as
  // an ordinary call. A handler rather than a blocked signal: libraries loaded with the program
  // (the window's script engine) start threads before main, which would not block it.
  std::array<int, 2> stop_pipe{};
  if (::pipe2(stop_pipe.data(), O_CLOEXEC) != 0) {
    startup::exit_run_failed(Error::from_errno(errno).with_context("set up the stop signals"));
  }
  stop_pipe_write = stop_pipe[1];
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  ServeShell shell(config.package, test_shell);
  pool::ThreadPool pool(app::task_threads);
  app::Backend backend(shell, app::pool_spawner(pool));
  auto token = make_token();
  if (!token) startup::exit_run_failed(token.error());
  HttpHost host(backend.dispatcher, shell,
                HostOptions{.token = *token,
                            .test_shell = test_shell,
                            .assets = config.assets,
                            .reports = backend.context.exported_reports,
                            .updates_configured = updater::build_is_configured()});
  auto bound = host.bind(port);
  if (!bound) startup::exit_run_failed(bound.error());

  std::thread([&host, read_end = stop_pipe[0]] {
    char byte = 0;
    while (::read(read_end, &byte, 1) < 0 && errno == EINTR) {
    }
    host.stop();
    // The server returns from listening only once every connection's handler has ended, and a
    // command in flight can run for minutes: the process ends anyway after a short grace, or at
    // once on a second signal. Running tasks are abandoned, as when the window closes.
    pollfd second{.fd = read_end, .events = POLLIN, .revents = 0};
    while (::poll(&second, 1, stop_grace_ms) < 0 && errno == EINTR) {
    }
    std::fflush(stderr);
    std::_Exit(0);
  }).detach();

  std::printf("%s\n", page_url(*bound, *token).c_str());
  std::fflush(stdout);
  if (!host.listen()) startup::exit_run_failed(Error("the HTTP server stopped unexpectedly"));
  // Tasks still running are abandoned with the process, as when the window closes.
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace quelt::serve
