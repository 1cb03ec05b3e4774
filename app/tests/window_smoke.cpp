// The real application window under a virtual X server (xvfb-run): the page served from an
// asset table on the app's scheme, the bridge with reply, events in order, the native menu,
// the navigation lock, the manual window, storage kept across restarts, and screenshots of the
// real front end and the manual for people to look at (written to the folder given as the first
// argument).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "json/json.hpp"
#include "serve/accept_loop.hpp"
#include "support/temp_dir.hpp"
#include "window/host.hpp"

// After the test framework: X11's headers define macros (None, Bool) that its names clash with.
// clang-format off
#include <gdk/gdkx.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <nlohmann/json.hpp>
// clang-format on

namespace quelt::assets {
Table embedded_table();
Table window_fixture_table();
}  // namespace quelt::assets

namespace quelt::window {
namespace {

std::filesystem::path artifacts;

// Runs the main loop until `done` holds or `seconds` have passed.
bool spin_until(const std::function<bool()>& done, int seconds = 30) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return true;
}

void spin_for(int milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  spin_until([&] { return std::chrono::steady_clock::now() > until; });
}

struct ScriptResult {
  bool finished = false;
  std::optional<std::string> json;  // the value as JSON, nothing when the script threw
  std::string error;
};

// Runs `body` as an async function in the page (a promise it returns is awaited) and gives its
// value as JSON.
std::optional<json::Json> run_in_page(WebKitWebView* view, const std::string& body) {
  ScriptResult result;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        auto& out = *static_cast<ScriptResult*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), async, &error);
        if (value != nullptr) {
          gchar* text = jsc_value_to_json(value, 0);
          out.json = text != nullptr ? text : "null";
          g_free(text);
          g_object_unref(value);
        } else {
          out.error = error != nullptr ? error->message : "unknown failure";
          if (error != nullptr) g_error_free(error);
        }
        out.finished = true;
      },
      &result);
  if (!spin_until([&] { return result.finished; })) {
    ADD_FAILURE() << "script did not finish: " << body;
    return std::nullopt;
  }
  if (!result.json) {
    ADD_FAILURE() << "script failed: " << result.error << "\n" << body;
    return std::nullopt;
  }
  return json::Json::parse(*result.json);
}

std::string title_of(WebKitWebView* view) {
  const char* title = webkit_web_view_get_title(view);
  return title != nullptr ? title : "";
}

// The whole window as the screen shows it, menu bar included.
void screenshot(GtkWindow* window, const std::string& name) {
  if (artifacts.empty()) return;
  std::filesystem::create_directories(artifacts);
  spin_for(300);  // let the last frame reach the screen
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface),
                                               gdk_window_get_height(surface));
  ASSERT_NE(shot, nullptr);
  const auto path = artifacts / name;
  GError* error = nullptr;
  EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", &error, nullptr))
      << (error != nullptr ? error->message : "");
  if (error != nullptr) g_error_free(error);
  g_object_unref(shot);
  std::fprintf(stderr, "screenshot: %s\n", path.c_str());
}

// Each test gets its own application-data folder, so the page's storage starts empty.
class WindowSmoke : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1); }

  std::unique_ptr<WindowHost> start(assets::Table table, opener::RecordingLauncher** log,
                                    std::string dev_server = {}) {
    auto launcher = std::make_unique<opener::RecordingLauncher>();
    if (log != nullptr) *log = launcher.get();
    auto host = std::make_unique<WindowHost>(HostOptions{.package = shell::compiled_package_info(),
                                                         .assets = table,
                                                         .dev_server = std::move(dev_server),
                                                         .launcher = std::move(launcher)});
    host->show_main_window();
    return host;
  }

  test::TempDir data_;
};

TEST_F(WindowSmoke, BridgeEventsMenuNavigationManualAndStorage) {
  opener::RecordingLauncher* opened = nullptr;
  auto host = start(assets::window_fixture_table(), &opened);
  WebKitWebView* page = host->web_view("main");
  ASSERT_NE(page, nullptr);
  EXPECT_STREQ(gtk_window_get_title(host->window("main")), "QUELT QC");
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(host->window("main"), &width, &height);
  EXPECT_EQ(width, 880);
  EXPECT_EQ(height, 780);
  ASSERT_TRUE(spin_until([&] { return title_of(page) == "ready"; })) << title_of(page);

  // The window shows the artwork's 32-pixel rendering, compiled in, and carries the class that
  // the desktop entry names.
  GList* icons = gtk_window_get_default_icon_list();
  ASSERT_EQ(g_list_length(icons), 1u);
  GdkPixbuf* icon = GDK_PIXBUF(icons->data);
  g_list_free(icons);
  GdkPixbuf* rendered = gdk_pixbuf_new_from_file(QUELT_ICON_32, nullptr);
  ASSERT_NE(rendered, nullptr);
  ASSERT_EQ(gdk_pixbuf_get_byte_length(icon), 32u * 32u * 4u);
  ASSERT_EQ(gdk_pixbuf_get_rowstride(rendered), 32 * 4);
  EXPECT_TRUE(std::equal(gdk_pixbuf_read_pixels(icon), gdk_pixbuf_read_pixels(icon) + 32 * 32 * 4,
                         gdk_pixbuf_read_pixels(rendered)));
  g_object_unref(rendered);
  GKeyFile* entry = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(entry, QUELT_DESKTOP_ENTRY, G_KEY_FILE_NONE, nullptr));
  gchar* wm_class = g_key_file_get_string(entry, "Desktop Entry", "StartupWMClass", nullptr);
  ASSERT_NE(wm_class, nullptr);
  XClassHint hint{};
  ASSERT_NE(
      XGetClassHint(gdk_x11_display_get_xdisplay(gdk_display_get_default()),
                    GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(host->window("main")))), &hint),
      0);
  EXPECT_STREQ(hint.res_name, wm_class);
  EXPECT_STREQ(hint.res_class, wm_class);
  XFree(hint.res_name);
  XFree(hint.res_class);
  g_free(wm_class);
  g_key_file_free(entry);

  // Commands, a shell service and refusals, each in its reply shape.
  auto results = run_in_page(page, "return window.results;");
  ASSERT_TRUE(results.has_value());
  const auto& specs = (*results)["specs"]["ok"];
  ASSERT_TRUE(specs.is_array());
  ASSERT_FALSE(specs.empty());
  EXPECT_TRUE(specs[0].contains("id"));
  EXPECT_EQ((*results)["unknown"], (json::Json{{"err", "Command no_such_command not found"}}));
  EXPECT_EQ((*results)["background"], (json::Json{{"bytes", ""}}));
  EXPECT_EQ((*results)["appName"], (json::Json{{"ok", "QUELT QC"}}));
  EXPECT_EQ((*results)["badRoute"]["err"], "malformed bridge message: route must be ipc or shell");
  EXPECT_EQ((*results)["secure"], true);
  EXPECT_EQ((*results)["storage"], nullptr);

  // Events from a worker thread arrive whole and in order, the native menu's among them.
  std::thread worker([&] {
    for (int i = 0; i < 40; ++i)
      host->shell().emit("tick", std::to_string(i));
    host->shell().emit("note", "\"line\xE2\x80\xA8separator\"");
  });
  worker.join();
  host->shell().emit("menu", "\"settings\"");
  GtkMenuItem* manual_item = host->menu_item("help-manual");
  ASSERT_NE(manual_item, nullptr);
  gtk_menu_item_activate(manual_item);
  ASSERT_TRUE(spin_until([&] {
    auto count = run_in_page(page, "return window.events.length;");
    return count && *count == 43;
  }));
  auto events = run_in_page(page, "return window.events;");
  ASSERT_TRUE(events.has_value());
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ((*events)[i], (json::Json::array({"tick", i})));
  EXPECT_EQ((*events)[40], (json::Json::array({"note", "line\xE2\x80\xA8separator"})));
  EXPECT_EQ((*events)[41], (json::Json::array({"menu", "settings"})));
  EXPECT_EQ((*events)[42], (json::Json::array({"menu", "help-manual"})));

  // apply_menu from the page replaces the menu bar.
  auto applied = run_in_page(page, R"(
      const labels = ["S", "U", "Datei", "Öffnen", "Ordner", "Export", "Bearbeiten", "Ansicht",
                      "Start", "Thema", "Fenster", "Hilfe", "Handbuch", "Tour", "Problem"];
      return await window.post("ipc", "apply_menu", {labels});)");
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(*applied, (json::Json{{"ok", nullptr}}));
  ASSERT_NE(host->menu_item("open-file"), nullptr);
  EXPECT_STREQ(gtk_menu_item_get_label(host->menu_item("open-file")), "Öffnen");

  // Nothing but our own pages loads; a web link goes to the opener instead.
  run_in_page(page, "location.href = 'https://example.com/help'; return null;");
  run_in_page(page, "location.href = 'file:///etc/passwd'; return null;");
  spin_for(500);
  EXPECT_STREQ(webkit_web_view_get_uri(page), "quelt://localhost/");
  EXPECT_EQ(opened->log(), std::vector<std::string>{"https://example.com/help"});

  // The manual window: opened by the command, shows the installed page, may run commands but
  // no shell service.
  auto manual =
      run_in_page(page, R"(return await window.post("ipc", "open_manual", {lang: "ja"});)");
  ASSERT_TRUE(manual.has_value());
  EXPECT_EQ(*manual, (json::Json{{"ok", nullptr}})) << manual->dump();
  WebKitWebView* viewer = host->web_view("manual");
  ASSERT_NE(viewer, nullptr);
  EXPECT_STREQ(gtk_window_get_title(host->window("manual")), "QUELT QC Manual");
  ASSERT_TRUE(spin_until([&] {
    auto heading = run_in_page(viewer,
                               "const h = document.querySelector('h1'); "
                               "return h ? h.textContent : null;");
    return heading && *heading == "QUELT QC マニュアル";
  }));
  auto from_manual = run_in_page(viewer, R"(
      const post = (route, name) => window.webkit.messageHandlers.quelt
          .postMessage(JSON.stringify({route, name, args: {}})).then(JSON.parse);
      return [await post("ipc", "list_specs"), await post("shell", "app_name"),
              document.documentElement.lang];)");
  ASSERT_TRUE(from_manual.has_value());
  EXPECT_TRUE((*from_manual)[0]["ok"].is_array());
  EXPECT_EQ((*from_manual)[1],
            (json::Json{{"err", "not allowed: app_name is for the main window only"}}));
  EXPECT_EQ((*from_manual)[2], "ja");
  screenshot(host->window("manual"), "manual-window.png");

  // A second open_manual only brings the window forward.
  run_in_page(page, R"(return await window.post("ipc", "open_manual", {lang: "en"});)");
  EXPECT_EQ(host->web_view("manual"), viewer);

  // The page's storage is kept for the next start.
  host.reset();
  host = start(assets::window_fixture_table(), nullptr);
  page = host->web_view("main");
  ASSERT_TRUE(spin_until([&] { return title_of(page) == "ready"; }));
  EXPECT_EQ((*run_in_page(page, "return window.results.storage;")), "kept");
}

TEST_F(WindowSmoke, ADevelopmentBuildLoadsThePageFromItsServer) {
  // The development server: the bridge test page over loopback HTTP.
  httplib::Server server;
  ASSERT_TRUE(server.set_mount_point("/", QUELT_WINDOW_FIXTURE_DIR));
  server.set_keep_alive_max_count(1);  // no idle connection to wait for when it stops
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::optional<serve::ServingThread> serving(std::in_place, server);
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);

  opener::RecordingLauncher* opened = nullptr;
  auto host = start({}, &opened, origin);
  WebKitWebView* page = host->web_view("main");
  EXPECT_TRUE(spin_until([&] { return title_of(page) == "ready"; })) << title_of(page);
  EXPECT_EQ(webkit_web_view_get_uri(page), origin + "/");
  // The server's page speaks to the backend and to the shell as the embedded page would.
  auto results = run_in_page(page, "return window.results;");
  ASSERT_TRUE(results.has_value());
  EXPECT_TRUE((*results)["specs"]["ok"].is_array());
  EXPECT_EQ((*results)["appName"], (json::Json{{"ok", "QUELT QC"}}));
  // Only that origin: another port of the same host goes to the opener.
  const std::string elsewhere = "http://127.0.0.1:" + std::to_string(port == 65535 ? 1 : port + 1);
  run_in_page(page, "location.href = '" + elsewhere + "/'; return null;");
  spin_for(500);
  EXPECT_EQ(webkit_web_view_get_uri(page), origin + "/");
  EXPECT_EQ(opened->log(), std::vector<std::string>{elsewhere + "/"});

  host.reset();
  serving.reset();
}

// The centre of a widget in root-window coordinates.
std::pair<int, int> centre_of(GtkWidget* widget) {
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  GtkAllocation area{};
  gtk_widget_get_allocation(widget, &area);
  return {x + area.x + area.width / 2, y + area.y + area.height / 2};
}

void on_drag_data_get(GtkWidget* /*source*/, GdkDragContext* /*context*/,
                      GtkSelectionData* selection, guint /*info*/, guint /*time*/,
                      gpointer /*data*/) {
  const gchar* uris[] = {"file:///music/Album%20Mix/01%20Intro.wav", "file:///music/folder",
                         "https://example.com/not-a-file", nullptr};
  gtk_selection_data_set_uris(selection, const_cast<gchar**>(uris));
}

TEST_F(WindowSmoke, DroppedFilesReachThePageAsEventsAndNeverOpenInIt) {
  auto host = start(assets::window_fixture_table(), nullptr);
  WebKitWebView* page = host->web_view("main");
  ASSERT_TRUE(spin_until([&] { return title_of(page) == "ready"; }));

  // A drag source of file URLs in a window of its own, beside the main window.
  GtkWidget* source_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(source_window), 120, 120);
  gtk_window_move(GTK_WINDOW(source_window), 0, 0);
  GtkWidget* source = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(source_window), source);
  GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(source, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
  g_signal_connect(source, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
  gtk_widget_show_all(source_window);
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(source); }));
  spin_for(300);

  // The pointer drags from the source to the page, as a person would.
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  const auto [from_x, from_y] = centre_of(source);
  const auto [to_x, to_y] = centre_of(GTK_WIDGET(page));
  const auto step = [&](int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XFlush(display);
    spin_for(40);
  };
  step(from_x, from_y);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  spin_for(100);
  for (int i = 1; i <= 20; ++i) {
    step(from_x + (to_x - from_x) * i / 20, from_y + (to_y - from_y) * i / 20);
  }
  step(to_x + 5, to_y + 5);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);

  json::Json drops;
  ASSERT_TRUE(spin_until(
      [&] {
        auto got = run_in_page(page, R"(
        return window.events.filter((e) => e[0] === "drag-drop").map((e) => e[1]);)");
        if (got) drops = *got;
        return got && !got->empty() && got->back()["type"] == "drop";
      },
      15))
      << drops.dump();
  EXPECT_EQ(drops.front()["type"], "enter");
  // Every event before the drop is a move over the page: no "leave" comes just before it.
  for (std::size_t i = 1; i + 1 < drops.size(); ++i)
    EXPECT_EQ(drops[i]["type"], "over") << i;
  // The page's own object: its key order is the script engine's, not ours.
  EXPECT_EQ(drops.back().size(), 2u);
  EXPECT_EQ(drops.back()["paths"], (json::Json{"/music/Album Mix/01 Intro.wav", "/music/folder"}));
  spin_for(200);
  EXPECT_STREQ(webkit_web_view_get_uri(page), "quelt://localhost/");
  EXPECT_EQ(title_of(page), "ready");
  gtk_widget_destroy(source_window);
}

TEST_F(WindowSmoke, RealFrontEndWithItsSettingsOpenedFromTheMenu) {
  const auto table = assets::embedded_table();
  const bool built =
      std::ranges::any_of(table, [](const auto& e) { return e.path == "/index.html"; });
  if (!built) GTEST_SKIP() << "the front end was not built into this executable";
  auto host = start(table, nullptr);
  WebKitWebView* page = host->web_view("main");
  // The spec picker is filled from list_specs, which the page calls through the bridge.
  ASSERT_TRUE(spin_until([&] {
    auto options = run_in_page(page, "return document.querySelectorAll('option').length;");
    return options && options->is_number() && *options > 10;
  })) << title_of(page);
  screenshot(host->window("main"), "main-window.png");

  host->shell().emit("menu", "\"settings\"");
  ASSERT_TRUE(spin_until([&] {
    auto dialog = run_in_page(page, "return document.querySelector('[role=dialog]') !== null;");
    return dialog && *dialog == true;
  }));
  screenshot(host->window("main"), "main-window-settings.png");
}

}  // namespace
}  // namespace quelt::window

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1) quelt::window::artifacts = argv[1];
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run this test under xvfb-run\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
