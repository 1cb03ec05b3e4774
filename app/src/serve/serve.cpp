#include "serve/serve.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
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
#include "serve/http_server.hpp"
#include "services/services.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"
#include "updater/service.hpp"

namespace quelt::serve {

void ServeShell::emit(std::string_view event, std::string payload_json) {
  events_.emit(std::string(event), std::move(payload_json));
}

// Looks through the windows that create_window() recorded. Without the test shell that method
// records none, so it adds nothing to be found here.
bool ServeShell::window_exists(std::string_view label) const {
  const std::lock_guard hold(record_mutex_);
  return std::ranges::any_of(windows_, [&](const auto& w) { return w.spec.label == label; });
}

// A recorded window just has its count raised. Any other label goes to HostShell, which is called
// with record_mutex_ still held, so that call must not come back into a method here that takes the
// mutex.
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

// Labels are not compared with those already recorded: a second window with the same label is
// appended, and focus_window() then counts on the first of the two.
std::expected<void, Error> ServeShell::create_window(const shell::WindowSpec& spec) {
  if (!test_shell_) return HostShell::create_window(spec);
  const std::lock_guard hold(record_mutex_);
  windows_.push_back(RecordedWindow{.spec = spec, .focused = 0});
  return {};
}

// The return type has no value for success, so the test shell too answers an Error after counting
// the call. A test learns of the restart from recorded_restarts(), not from this result.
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

// Makes both the page's token and the one-use stream tickets: 32 random bytes, 256 bits, in the
// URL form of Base64 because they travel in a fragment or a query. A failing random source gives
// an error, never a weaker value.
std::expected<std::string, Error> make_token() {
  std::array<std::uint8_t, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return std::unexpected(Error("the system's random source failed"));
  }
  return base64::encode_url(bytes);
}

// The token stands after the "#" because a browser keeps the fragment to itself and does not send
// it with a request. The page has to read it there and send it back in the X-Quelt-Token header.
std::string page_url(int port, std::string_view token) {
  return fmt::format("http://127.0.0.1:{}/#token={}", port, token);
}

namespace {

constexpr std::string_view json_type = "application/json";
constexpr std::string_view text_type = "text/plain; charset=utf-8";

// Whether the request's Accept-Encoding names "br" without q=0.
bool accepts_brotli(const Request& req) {
  // A missing header counts as an empty one: the loop is not entered and the answer is false, so
  // the client gets the uncompressed form.
  const std::string_view header = req.header("Accept-Encoding").value_or("");
  std::string_view rest = header;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const auto item = rest.substr(0, comma);
    // The last item must empty `rest` explicitly. npos + 1 wraps to 0, so a plain substr(comma +
    // 1) would return the same text again and the loop would not end.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const auto semicolon = item.find(';');
    if (text::ascii_lower(text::trim(item.substr(0, semicolon))) != "br") continue;
    if (semicolon == std::string_view::npos) return true;
    const auto parameter = text::ascii_lower(text::trim(item.substr(semicolon + 1)));
    // A parameter that is no q-value does not refuse the coding, so it counts as accepted.
    if (!parameter.starts_with("q=")) return true;
    // Looks past "q=" for any character other than "0" and ".". For "q=0.5" it finds the 5 and
    // accepts; for "q=0" or "q=0.000" it finds nothing and refuses. No number is parsed.
    return parameter.find_first_not_of("0.", 2) != std::string::npos;
  }
  return false;
}

// `error_status` matters just for an answer of kind error; values and bytes go out as 200 whatever
// is passed. That is why callers that hand in a plain value can give 400 or 500 here without it
// showing.
Response command_answer(dispatch::Answer answer, int error_status) {
  Response res{.status = 200,
               .content_type = std::string(json_type),
               .headers = {{"Cache-Control", "no-store"}},
               .body = {},
               .events = {}};
  switch (answer.kind) {
    case dispatch::AnswerKind::value:
      res.body = std::move(answer.json);
      break;
    case dispatch::AnswerKind::bytes:
      res.content_type = "application/octet-stream";
      res.body.assign(answer.bytes.begin(), answer.bytes.end());
      break;
    case dispatch::AnswerKind::error:
      res.status = error_status;
      res.body = std::move(answer.json);
      break;
  }
  return res;
}

Response text_answer(int status, std::string text) {
  return Response{.status = status,
                  .content_type = std::string(text_type),
                  .headers = {},
                  .body = std::move(text),
                  .events = {}};
}

// The argument object of a call: an empty body counts as {}.
std::expected<json::Json, std::string> parse_arguments(const std::string& body) {
  if (body.empty()) return json::Json::object();
  // With exceptions off, a syntax error yields a discarded value instead of a throw, so
  // is_discarded() has to be asked before the value is used.
  auto parsed = json::Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::unexpected(std::string("request body is not JSON"));
  // Valid JSON such as [] or 3 is refused as well, since the handlers look up arguments by name.
  if (!parsed.is_object()) {
    return std::unexpected(std::string("request body must be a JSON object"));
  }
  return parsed;
}

// bad_request leaves the switch and shares the final 400. There is no default case, so a compiler
// that checks switches over enums can point out an outcome added later.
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
  // Adds to what is still queued and replaces nothing. queue_dialog_answers() has checked the
  // shape of the list before it gets here.
  void push(const json::Json& answers) {
    const std::lock_guard hold(mutex_);
    for (const auto& answer : answers)
      answers_.push_back(answer);
  }
  // `done` runs on the calling thread before open() returns. next() has released the mutex by
  // then, so the callback may open another dialog without blocking on it.
  void open(const services::OpenDialogOptions& /*options*/, services::DialogDone done) override {
    done(next());
  }
  void save(const services::SaveDialogOptions& /*options*/, services::DialogDone done) override {
    done(next());
  }

 private:
  // Open and save dialogs draw from one queue, one answer each, oldest first. After a push of
  // [null, "/a"] the first dialog gets null, the second "/a", and the third the ordinary page
  // answer.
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

// The routes, by method and path; test_… only with --test-shell.
enum class RouteKind {
  none,
  ipc,           // POST /ipc/<command>
  shell,         // POST /shell/<service>
  ticket,        // POST /events/ticket
  events,        // GET /events
  report,        // GET /reports/<id>/<name>
  no_report,     // GET /reports/… of any other form
  test_event,    // POST /__test/menu-click, /__test/drag-drop
  test_answers,  // POST /__test/dialog-answers
  test_view,     // GET /__test/opener-log, menu, windows, restarts
  asset,         // any other GET
};

// The views point into the path given to find_route() or at string literals, so a Route must not
// outlive the request it was found for.
struct Route {
  RouteKind kind = RouteKind::none;
  std::string_view first;   // the command, service, report id, test route
  std::string_view second;  // the report's name
};

// The rest of `path` after `prefix` when it holds no "/" more; nothing otherwise.
std::optional<std::string_view> last_segment(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return std::nullopt;
  const auto rest = path.substr(prefix.size());
  if (rest.find('/') != std::string_view::npos) return std::nullopt;
  // The rest may be empty: "/ipc/" gives an empty name, not nothing, so it is still an ipc route
  // and the dispatcher is asked for a command with an empty name.
  return rest;
}

// Depends on its arguments alone. admit() and answer() both call it with the same ones, so a
// request is worked on under the route it was admitted for.
Route find_route(std::string_view method, std::string_view path, bool test_shell) {
  if (method == "POST") {
    if (const auto name = last_segment(path, "/ipc/")) return {RouteKind::ipc, *name, {}};
    if (const auto name = last_segment(path, "/shell/")) return {RouteKind::shell, *name, {}};
    if (path == "/events/ticket") return {RouteKind::ticket, {}, {}};
    if (test_shell) {
      if (path == "/__test/menu-click") return {RouteKind::test_event, "menu-click", {}};
      if (path == "/__test/drag-drop") return {RouteKind::test_event, "drag-drop", {}};
      if (path == "/__test/dialog-answers") return {RouteKind::test_answers, {}, {}};
    }
    return {};
  }
  if (method != "GET" && method != "HEAD") return {};
  // HEAD gets no route here, because the answer is a stream that stays open and has no finished
  // body to describe.
  if (path == "/events") return method == "GET" ? Route{RouteKind::events, {}, {}} : Route{};
  if (path.starts_with("/reports/")) {
    // 9 is the length of "/reports/". From "/reports/ab1/x.html" the rest is "ab1/x.html", the id
    // "ab1" and the name "x.html". Without a second slash the name stays empty, and the path
    // becomes no_report.
    const auto rest = path.substr(9);
    const auto slash = rest.find('/');
    const auto id = rest.substr(0, slash);
    const auto name = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // These are the characters of URL-form Base64, so no dot, slash or space reaches the report
    // store as part of an id. The path is already percent-decoded, so an encoded slash counts as a
    // slash here and in the name.
    const bool id_ok = !id.empty() && std::ranges::all_of(id, [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
             c == '_' || c == '-';
    });
    if (id_ok && !name.empty() && name.find('/') == std::string_view::npos) {
      return {RouteKind::report, id, name};
    }
    return {RouteKind::no_report, {}, {}};
  }
  if (test_shell) {
    if (const auto view = last_segment(path, "/__test/");
        view &&
        (*view == "opener-log" || *view == "menu" || *view == "windows" || *view == "restarts")) {
      return {RouteKind::test_view, *view, {}};
    }
  }
  return {RouteKind::asset, {}, {}};
}

}  // namespace

struct HttpHost::Impl final : Router {
  Impl(const dispatch::Dispatcher& dispatcher_in, ServeShell& shell_in, HostOptions options_in)
      : dispatcher(dispatcher_in), shell(shell_in), options(std::move(options_in)) {
    if (options.test_shell) {
      auto recorder = std::make_unique<opener::RecordingLauncher>();
      // `launcher` owns the recorder and this pointer only looks at it. It stays null without the
      // test shell; test_view() reads it on a route that find_route() gives under the test shell
      // alone.
      opener_log = recorder.get();
      launcher = std::move(recorder);
    } else {
      launcher = std::make_unique<opener::XdgOpenLauncher>();
    }
  }

  bool host_allowed(const Request& req) const {
    const auto host = req.header("Host").value_or("");
    return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
  }

  bool origin_allowed(const Request& req) const {
    // Browsers leave Origin out of many plain GET requests, so its absence cannot be a refusal.
    // When it is sent it must match exactly; the text "null" from a sandboxed document does not.
    const auto origin = req.header("Origin");
    if (!origin) return true;
    return *origin == fmt::format("http://127.0.0.1:{}", port) ||
           *origin == fmt::format("http://localhost:{}", port);
  }

  // A report is found by its id alone, which only a holder of the token is told.
  bool needs_token(std::string_view path) const {
    // "/events" has no closing slash, so that the one prefix covers both the stream and
    // /events/ticket. A new route that needs the token must be added here as well as in
    // find_route().
    return path.starts_with("/ipc/") || path.starts_with("/shell/") ||
           path.starts_with("/events") || (options.test_shell && path.starts_with("/__test/"));
  }

  // The token travels in a header only, never in an address.
  bool token_given(const Request& req) const {
    const auto given = req.header("X-Quelt-Token");
    return given && secret::same(*given, options.token);
  }

  // An EventSource cannot send headers: the event stream takes a one-use ticket in its query.
  bool ticket_given(const Request& req) {
    // Method and path are checked before the ticket is looked at, because redeeming spends it: a
    // request for anything else leaves it usable.
    if (req.method != "GET" || req.path != "/events") return false;
    const auto ticket = req.query_value("ticket");
    return ticket && tickets.redeem(*ticket, StreamTickets::Clock::now());
  }

  Verdict admit(const Request& head) override {
    const auto refused = [](int status, std::string_view text) {
      return Verdict{.answer = json_refusal(status, text), .trusted = false, .takes_body = false};
    };
    if (!host_allowed(head)) {
      return refused(
          403,
          fmt::format("request refused: the Host must be 127.0.0.1:{0} or localhost:{0}", port));
    }
    if (!origin_allowed(head)) {
      return refused(403, "request refused: requests from other origins are not allowed");
    }
    const bool token = token_given(head);
    if (needs_token(head.path)) {
      // The token is asked for before the route is looked up, so a client without it gets the same
      // 403 whether or not the route exists. With a good token the ticket is not examined, and so
      // not spent.
      if (!token && !ticket_given(head))
        return refused(403, "request refused: missing or wrong token");
      if (find_route(head.method, head.path, options.test_shell).kind == RouteKind::none) {
        return refused(404, "not found");
      }
      return Verdict{.answer = {}, .trusted = true, .takes_body = head.method == "POST"};
    }
    // Every route that takes a body takes the token too: any other body is never read, so that
    // a client without the token cannot hold a connection by sending one slowly.
    if (head.method != "GET" && head.method != "HEAD") return refused(404, "not found");
    // Assets and reports come through here. They are answered without a token too, but then by the
    // workers for untrusted requests.
    return Verdict{.answer = {}, .trusted = token, .takes_body = false};
  }

  void answer(Request req, Reply reply) override {
    // `route` refers to req.path, and `req` ends with this call. Callbacks that may run later
    // therefore capture the reply and a status, never the route's views.
    const Route route = find_route(req.method, req.path, options.test_shell);
    switch (route.kind) {
      case RouteKind::ipc:
        return handle_ipc(req, route.first, reply);
      case RouteKind::shell:
        return handle_shell(req, route.first, reply);
      case RouteKind::ticket:
        return reply(issue_ticket());
      case RouteKind::events:
        return reply(Response{.status = 200,
                              .content_type = "text/event-stream",
                              .headers = {{"Cache-Control", "no-store"}},
                              .body = {},
                              .events = shell.events().subscribe()});
      case RouteKind::report:
        return reply(report_answer(route.first, route.second));
      case RouteKind::no_report:
        return reply(text_answer(404, "no such report"));
      case RouteKind::test_event:
        return reply(handle_test_event(req, route.first));
      case RouteKind::test_answers:
        return reply(queue_dialog_answers(req));
      case RouteKind::test_view:
        return reply(test_view(route.first));
      case RouteKind::asset:
        return reply(asset_answer(req));
      case RouteKind::none:
        break;
    }
    // admit() has already refused requests without a route. Should one arrive, this reply gives it
    // a 404, where a Reply dropped uncalled would be answered 500.
    reply(json_refusal(404, "not found"));
  }

  void handle_ipc(const Request& req, std::string_view command, const Reply& reply) const {
    auto args = parse_arguments(req.body);
    if (!args) return reply(json_refusal(400, args.error()));
    // Settled before the dispatch: an error from an unknown command becomes 404, one from a known
    // command 400. The callback holds its own copies of the reply and the status, so it may run
    // after this call has returned.
    const int error_status = dispatcher.knows(command) ? 400 : 404;
    dispatcher.dispatch(command, std::move(*args), [reply, error_status](dispatch::Answer a) {
      reply(command_answer(std::move(a), error_status));
    });
  }

  void handle_shell(const Request& req, std::string_view service, const Reply& reply) {
    auto object = parse_arguments(req.body);
    if (!object) return reply(json_refusal(400, object.error()));
    services::handle(services::Services{.shell = shell,
                                        .launcher = *launcher,
                                        .dialogs = &dialogs,
                                        .folder_listing = true,
                                        .page_reports = options.reports.get(),
                                        .updates_configured = options.updates_configured},
                     service, *object, [reply](services::ServiceAnswer a) {
                       reply(command_answer(std::move(a.answer), status_of(a.outcome)));
                     });
  }

  // An exported report, for a tab of the browser: the reason of a refusal is shown as text.
  Response report_answer(std::string_view id, std::string_view name) const {
    // The inner function gathers every outcome, refusals included, so that the three headers added
    // after it are on each of them.
    auto res = [&]() -> Response {
      if (!options.reports) return text_answer(404, fmt::format("no report has the id {}", id));
      auto report = options.reports->read(std::string(id));
      if (!report) {
        const bool gone = report.error().missing == exports::Missing::changed;
        return text_answer(gone ? 410 : 404, report.error().error.text());
      }
      // The id finds the report, but the name in the address must also equal the stored one, so an
      // address with an altered name is a 404.
      if (report->name != name) {
        return text_answer(404, fmt::format("the report {} is not named {}", id, name));
      }
      auto found = text_answer(200, std::move(report->html));
      found.content_type = "text/html; charset=utf-8";
      // Our own document, kept apart from the page all the same: a unique origin of its own,
      // nothing that runs, loads or submits.
      found.headers.emplace_back(
          "Content-Security-Policy",
          "sandbox; default-src 'none'; style-src 'unsafe-inline'; img-src data:");
      return found;
    }();
    res.headers.emplace_back("Cache-Control", "no-store");
    // The address of a report is enough to read it, so the browser is told not to pass it on as
    // the referrer.
    res.headers.emplace_back("Referrer-Policy", "no-referrer");
    res.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return res;
  }

  // The page posts here with its token, then opens GET /events?ticket=… with the result. The
  // ticket is stored before it is answered, so it can be redeemed as soon as the page has it.
  Response issue_ticket() {
    auto ticket = make_token();
    if (!ticket) return json_refusal(500, ticket.error().text());
    tickets.add(*ticket, StreamTickets::Clock::now());
    return command_answer(dispatch::value_answer(*ticket), 500);
  }

  Response handle_test_event(const Request& req, std::string_view route) const {
    auto object = parse_arguments(req.body);
    if (!object) return json_refusal(400, object.error());
    const dispatch::Args args(route, *object);
    json::Writer payload;
    if (route == "menu-click") {
      auto id = args.text("id");
      if (!id) return command_answer(std::move(id.error()), 400);
      payload.value(*id);
      shell.emit("menu", payload.take());
    } else {
      static constexpr std::array<std::string_view, 4> kinds = {"enter", "over", "leave", "drop"};
      auto type = args.one_of("type", kinds);
      if (!type) return command_answer(std::move(type.error()), 400);
      const auto paths = object->find("paths");
      // `paths` is required for every kind, "leave" included, but may be an empty list, since
      // all_of holds for one.
      if (paths == object->end() || !paths->is_array() ||
          !std::ranges::all_of(*paths, [](const auto& p) { return p.is_string(); })) {
        return command_answer(args.refuse("paths", "expected a list of texts"), 400);
      }
      // The payload is built anew from the two checked members; anything else in the request body
      // is left out of the event.
      payload.begin_object().field("type", *type).key("paths").value(*paths).end_object();
      shell.emit("drag-drop", payload.take());
    }
    return command_answer(dispatch::value_answer(nullptr), 400);
  }

  Response queue_dialog_answers(const Request& req) {
    // The body is a list, so parse_arguments(), which insists on an object, does not fit. An empty
    // body is refused here. Every entry is checked before the first is queued, so one bad entry
    // leaves the queue as it was.
    const auto answers = json::Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    const auto is_answer = [](const json::Json& a) {
      return a.is_null() || a.is_string() ||
             (a.is_array() && std::ranges::all_of(a, [](const auto& p) { return p.is_string(); }));
    };
    if (!answers.is_array() || !std::ranges::all_of(answers, is_answer)) {
      return json_refusal(400,
                          "expected a list of dialog answers: null, a path or a list of paths");
    }
    dialogs.push(answers);
    return command_answer(dispatch::value_answer(nullptr), 400);
  }

  Response test_view(std::string_view view) const {
    if (view == "opener-log") return command_answer(dispatch::value_answer(opener_log->log()), 400);
    if (view == "menu") {
      const auto installed = shell.installed_menu();
      return command_answer(dispatch::value_answer(installed ? menu::to_json(*installed) : nullptr),
                            400);
    }
    if (view == "windows") {
      return command_answer(dispatch::value_answer(shell.recorded_windows()), 400);
    }
    // What remains is "restarts", as find_route() lets four names through. A fifth name added
    // there needs its own case above, or it would be answered with this count.
    return command_answer(dispatch::value_answer(shell.recorded_restarts()), 400);
  }

  Response asset_answer(const Request& req) const {
    // Takes the target as sent, not the decoded path, and cuts it at the first "?" or "#":
    // "/app.js?v=2" asks for "/app.js". With neither present, find_first_of gives npos and the
    // whole target is used.
    auto asset = assets::serve(
        options.assets, std::string_view(req.target).substr(0, req.target.find_first_of("?#")),
        accepts_brotli(req));
    if (!asset) return json_refusal(500, asset.error().text());
    // Vary tells a cache that the bytes depend on Accept-Encoding, so that a Brotli body is not
    // handed to a client that did not ask for one.
    Response res{.status = 200,
                 .content_type = std::move(asset->content_type),
                 .headers = {{"Vary", "Accept-Encoding"}},
                 .body = std::string(asset->bytes.begin(), asset->bytes.end()),
                 .events = {}};
    // The files are stored Brotli-compressed: a browser that takes Brotli gets them as they are.
    if (asset->brotli) res.headers.emplace_back("Content-Encoding", "br");
    return res;
  }

  const dispatch::Dispatcher& dispatcher;
  ServeShell& shell;
  HostOptions options;
  std::unique_ptr<opener::Launcher> launcher;
  opener::RecordingLauncher* opener_log = nullptr;  // the launcher itself under --test-shell
  PageDialogs dialogs;
  // Reached from two threads: admit() redeems on the server's thread while issue_ticket() adds on
  // a worker.
  StreamTickets tickets;
  int port = 0;
  // Last: it is stopped before the routes it calls go.
  HttpServer server{*this, ServerLimits{.max_body_bytes = max_request_body}};
};

HttpHost::HttpHost(const dispatch::Dispatcher& dispatcher, ServeShell& shell, HostOptions options)
    : impl_(std::make_unique<Impl>(dispatcher, shell, std::move(options))) {}

// Defined here, where Impl is a complete type, as the destructor of a unique_ptr to it requires.
HttpHost::~HttpHost() = default;

std::expected<int, Error> HttpHost::bind(int port) {
  auto bound = impl_->server.bind(port);
  if (!bound) {
    return std::unexpected(
        bound.error().with_context(fmt::format("cannot listen on 127.0.0.1:{}", port)));
  }
  // Must be set before listen(): the Host and Origin checks compare with it, and port 0 would make
  // them refuse the page's own requests. The bound port is stored, not the argument, which may be
  // 0 for any free port.
  impl_->port = *bound;
  return *bound;
}

bool HttpHost::listen() {
  return impl_->server.serve();
}

void HttpHost::stop() {
  // The event streams are closed first. serve() returns once every connection is closed, and a
  // stream stays open for as long as its subscription does.
  impl_->shell.events().close();
  impl_->server.stop();
}

namespace {

// The write end of the pipe the stop signals are reported through.
int stop_pipe_write = -1;

// How long a stop waits for the connections in flight before the process ends.
constexpr int stop_grace_ms = 500;

// Runs inside a signal handler, where few calls are permitted; POSIX lists write() among them. The
// result is dropped because nothing could be done about a failure here.
void on_stop_signal(int /*signal_number*/) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(stop_pipe_write, &byte, 1);
}

}  // namespace

// Ends the process instead of returning, so code after a call to it does not run. The detached
// thread below relies on this: it refers to `host`, a local of this function.
void run(const startup::AppConfig& config, int port, bool test_shell) {
  // A stop signal only writes to a pipe; a thread of its own reads it and stops the server as
  // an ordinary call. A handler rather than a blocked signal: libraries loaded with the program
  // (the window's script engine) start threads before main, which would not block it.
  std::array<int, 2> stop_pipe{};
  // O_CLOEXEC keeps programs started from here from inheriting the pipe.
  if (::pipe2(stop_pipe.data(), O_CLOEXEC) != 0) {
    startup::exit_run_failed(Error::from_errno(errno).with_context("set up the stop signals"));
  }
  // Set before the handlers are installed, or an early signal would write to descriptor -1 and be
  // lost. A signal that comes before the reading thread starts waits in the pipe as a byte.
  stop_pipe_write = stop_pipe[1];
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // Writing to a connection the browser has closed would otherwise raise SIGPIPE and end the
  // process; ignored, the write fails with an error instead.
  std::signal(SIGPIPE, SIG_IGN);

  // The order matters: the backend uses the shell and the pool, and the host uses the backend's
  // dispatcher and the shell, so each is built after what it refers to.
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
    // Blocks until the first signal's byte arrives; a read interrupted by a signal handler is
    // tried again.
    while (::read(read_end, &byte, 1) < 0 && errno == EINTR) {
    }
    host.stop();
    // The server returns from listening only once every connection's handler has ended, and a
    // command in flight can run for minutes: the process ends anyway after a short grace, or at
    // once on a second signal. Running tasks are abandoned, as when the window closes.
    pollfd second{.fd = read_end, .events = POLLIN, .revents = 0};
    // Returns 0 after 500 ms, or 1 as soon as a second signal has put another byte in the pipe.
    // Either way the process ends next, unless the main thread got there first.
    while (::poll(&second, 1, stop_grace_ms) < 0 && errno == EINTR) {
    }
    std::fflush(stderr);
    std::_Exit(0);
  }).detach();

  std::printf("%s\n", page_url(*bound, *token).c_str());
  // Stdout is fully buffered when it goes to a pipe, and _Exit() does not flush it, so without
  // this a program waiting for the address might never see it.
  std::fflush(stdout);
  if (!host.listen()) startup::exit_run_failed(Error("the HTTP server stopped unexpectedly"));
  // Tasks still running are abandoned with the process, as when the window closes.
  std::fflush(stderr);
  // Skips destructors and exit handlers, so nothing waits for the pool's tasks or takes `host`
  // away while the detached thread may still be using it.
  std::_Exit(0);
}

}  // namespace quelt::serve
