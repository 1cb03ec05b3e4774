// The loopback HTTP host (quelt-qc-gui --serve): the page, the command bridge and the events
// of the native window, on http://127.0.0.1:PORT for a browser and for end-to-end tests.
//   GET  /…               the embedded front end (no token needed)
//   POST /ipc/<command>   JSON arguments → 200 JSON value | 200 octet-stream bytes |
//                         4xx JSON error value (404 for an unknown command)
//   POST /shell/<service> the shell's own services for the page: open_url {url}, app_name,
//                         app_version, updates_configured; open_dialog and save_dialog, which
//                         answer {"chooser":"page"}: the page shows its own chooser and lists
//                         folders with list_folder {path} (chooser/chooser.hpp); open_path
//                         {path}, which answers {"page":"/reports/ID/NAME"} for a report this
//                         program exported: the page opens that address itself, in a tab of its
//                         own; answered like /ipc
//   GET  /reports/<id>/<name>  an exported report, found by the id the backend gave it (never by
//                         a path), when its file is still the one written: 200 text/html,
//                         sandboxed (no script, no access to the page's origin); 404 for an
//                         unknown id or a name that is not the report's, 410 when the file was
//                         changed, replaced or removed since, each with its reason as plain text.
//                         The id (128 random bits, told only to a holder of the token) is the
//                         key: the address a tab opens holds no token
//   POST /events/ticket   a one-use ticket to the event stream, valid for 30 s (JSON text)
//   GET  /events          Server-Sent Events "event: NAME" / "data: JSON"; to the token in the
//                         header, or to ?ticket=, which an EventSource (no headers) is opened with;
//                         ended when its listener falls 4 MiB of events behind (the page then
//                         opens another)
//   /__test/…             with --test-shell only: menu-click {id}, drag-drop {type,paths}
//                         (POST, each emits its event), dialog-answers [answer…] (POST,
//                         queued for open_dialog and save_dialog, which answer them before
//                         they hand over to the page's chooser again), opener-log (GET),
//                         menu (GET: the menu apply_menu installed last, or null), windows
//                         (GET: the windows open_manual would have opened), restarts (GET: how
//                         often a restart was asked for; none is carried out)
// Anything that can reach the port could read and write files through the commands, so: the
// socket is bound to 127.0.0.1 only; every request but an asset or a report needs the
// per-launch token in the X-Quelt-Token header, never in a query: no address the page opens
// holds it (the page takes it from the fragment of the URL it is opened with, which a browser
// never sends); Host must be 127.0.0.1:PORT or
// localhost:PORT (DNS rebinding); an Origin, when sent, must be the page's own; no CORS header is
// ever sent; request bodies are bounded, and read only on the routes that take the token (any
// other request with a body is answered unread, 404 for a method no route takes, and its
// connection closed). No request is answered in parts: a Range header is ignored, and an answer
// holds its own body whole and nothing else. What one client may hold is bounded too
// (http_server.hpp, on Boost.Beast): a request head is refused past 64 KiB (431) and must be
// complete 5 s after the connection was taken or last answered (408); a body past 1 MiB, declared
// or chunked, is refused (413); an answer has 30 s to be written whole; the page's requests (with
// the token) and all others wait for workers of their own, each set with a bounded queue (503
// beyond it); beyond the bound of open connections those that never completed a request are closed
// first and the page's idle kept-alive ones last.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.hpp"
#include "dispatch/dispatcher.hpp"
#include "error/error.hpp"
#include "exports/exports.hpp"
#include "json/json.hpp"
#include "serve/events.hpp"
#include "shell/shell.hpp"
#include "startup/startup.hpp"

namespace quelt::serve {

// Fixed, so that the page's origin, and with it its local storage, survives restarts.
inline constexpr int default_port = 17421;
inline constexpr std::size_t max_request_body = std::size_t{1} << 20;

// The shell port of the loopback host: events go to the /events listeners. The test shell
// records the windows it is asked to open and the restarts instead of carrying them out.
class ServeShell final : public shell::HostShell {
 public:
  ServeShell(shell::PackageInfo package, bool test_shell)
      : HostShell(std::move(package)), test_shell_(test_shell) {}
  void emit(std::string_view event, std::string payload_json) override;
  EventHub& events() { return events_; }

  bool window_exists(std::string_view label) const override;
  std::expected<void, Error> focus_window(std::string_view label) override;
  std::expected<void, Error> create_window(const shell::WindowSpec& spec) override;
  Error restart() override;

  // The recorded windows, each with how often it was focused afterwards, and the restarts.
  json::Json recorded_windows() const;
  int recorded_restarts() const;

 private:
  struct RecordedWindow {
    shell::WindowSpec spec;
    int focused = 0;
  };

  bool test_shell_;
  EventHub events_;
  mutable std::mutex record_mutex_;
  std::vector<RecordedWindow> windows_;  // guarded by record_mutex_
  int restarts_ = 0;                     // guarded by record_mutex_
};

struct HostOptions {
  std::string token;
  // Test-only routes, and an opener that records instead of starting programs.
  bool test_shell = false;
  assets::Table assets;
  // The reports the backend exported, which /reports/ serves; none: the route finds nothing.
  std::shared_ptr<const exports::ExportedReports> reports{};
  bool updates_configured = false;  // the build has an update host and key
};

class HttpHost {
 public:
  HttpHost(const dispatch::Dispatcher& dispatcher, ServeShell& shell, HostOptions options);
  HttpHost(const HttpHost&) = delete;
  HttpHost& operator=(const HttpHost&) = delete;
  ~HttpHost();

  // Binds 127.0.0.1:port; 0 takes any free port. Returns the bound port.
  std::expected<int, Error> bind(int port);
  // Serves until stop(); false when the server ended by failing.
  bool listen();
  // Ends the event streams and the server; callable from any thread.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// 32 random bytes, base64url without padding.
std::expected<std::string, Error> make_token();
// The URL that the page is opened with: the token travels in the fragment, which a browser
// never sends to the server.
std::string page_url(int port, std::string_view token);

// quelt-qc-gui --serve: binds, prints the page's URL as the one line on standard output, and
// serves until SIGINT or SIGTERM. Does not return; a failure to listen ends with status 101.
[[noreturn]] void run(const startup::AppConfig& config, int port, bool test_shell);

}  // namespace quelt::serve
