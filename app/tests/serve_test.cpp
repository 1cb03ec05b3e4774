#include "serve/serve.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "chooser/chooser.hpp"
#include "commands/qc.hpp"
#include "commands/window.hpp"
#include "error/error.hpp"
#include "exports/exports.hpp"
#include "fs/private_dir.hpp"
#include "json/json.hpp"
#include "qc/qc.hpp"
#include "support/temp_dir.hpp"

namespace quelt::assets {
Table fixture_table();
}

namespace quelt::serve {
namespace {

using Headers = httplib::Headers;

constexpr const char* token = "test-token-0123456789abcdefghijklmnopqrstuv";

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
  // The address the page is answered for the report at `path`, with the token in its query.
  std::string page_of(const std::filesystem::path& path) {
    auto res = client().Post("/shell/open_path", with_token(),
                             json::Json{{"path", path.string()}}.dump(), "application/json");
    EXPECT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    return json::Json::parse(res->body)["page"].get<std::string>() + "?token=" + token;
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
    for (const char* path :
         {"/ipc/check_file", "/shell/app_name", "/shell/list_folder", "/__test/menu-click"}) {
      SCOPED_TRACE(path);
      auto res =
          client().Post(path, c.headers, R"({"path":"/a.wav","id":"home"})", "application/json");
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 403);
      EXPECT_EQ(res->body, json::quote(c.answer));
      EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
    }
  }
  // The event stream wants the token too, in its query or its header.
  for (const char* path : {"/events", "/events?token=guess"}) {
    SCOPED_TRACE(path);
    auto res = client().Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
  }
  // A query token opens nothing but the event stream.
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

TEST_F(ServeHost, StreamsEventsInTheOrderTheyWereEmitted) {
  start(true);
  std::promise<void> subscribed;
  std::string received;
  std::thread listener([&] {
    const auto expected_end = std::string("event: drag-drop\n");
    client().Get((std::string("/events?token=") + token).c_str(),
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
                   return last == std::string::npos ||
                          received.find("\n\n", last) == std::string::npos;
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
// report is served there, to the token only, as long as its file is the one written.
TEST_F(ServeHost, ServesExportedReportsByTheirIdOnly) {
  start(false);
  const std::string name = "quelt-qc-serve test " + std::to_string(::getpid()) + ".html";
  const auto report = export_report(name, "<p>the report</p>");
  const std::string page = page_of(report);
  const std::string path_part = page.substr(0, page.find('?'));
  EXPECT_TRUE(path_part.starts_with("/reports/")) << page;
  EXPECT_TRUE(
      path_part.ends_with("/quelt-qc-serve%20test%20" + std::to_string(::getpid()) + ".html"))
      << page;

  for (const auto& [how, target, headers] :
       {std::tuple<const char*, std::string, Headers>{"token in the query", page, {}},
        {"token in the header", path_part, with_token()}}) {
    SCOPED_TRACE(how);
    auto res = client().Get(target, headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "<p>the report</p>");
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"),
              "sandbox; default-src 'none'; style-src 'unsafe-inline'; img-src data:");
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(res->get_header_value("Referrer-Policy"), "no-referrer");
  }

  const std::string id = path_part.substr(9, path_part.find('/', 9) - 9);
  struct Case {
    const char* name;
    std::string target;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"no token", path_part, 403, json::quote("request refused: missing or wrong token")},
      {"wrong token", path_part + "?token=guess", 403,
       json::quote("request refused: missing or wrong token")},
      {"unknown id", "/reports/AAAAAAAAAAAAAAAAAAAAAA/" + name + "?token=" + token, 404,
       "no exported report has the id AAAAAAAAAAAAAAAAAAAAAA"},
      {"another name", "/reports/" + id + "/passwd?token=" + std::string(token), 404,
       "the report " + id + " is not named passwd"},
      {"a path in place of the id",
       "/reports/..%2F..%2Fetc%2Fpasswd/passwd?token=" + std::string(token), 404, "no such report"},
      {"a path after the id", "/reports/" + id + "/../../etc/passwd?token=" + std::string(token),
       404, "no such report"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = client().Get(c.target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
  }

  // Replaced after it was written: refused with its reason, by the page's opener and the route.
  { std::ofstream(report, std::ios::app) << "<script>alert(1)</script>"; }
  const std::string changed =
      "the report " + report.string() + " was changed, replaced or removed after it was written";
  auto res = client().Get(page);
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

}  // namespace
}  // namespace quelt::serve
