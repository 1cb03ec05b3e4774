/*
 * Runs the GTK windows and WebKit views and carries traffic between their pages and the
 * application. A page message enters through on_message, which checks the sending page and hands
 * it to the command dispatcher or the shell services; the answer returns through a PendingReply.
 * Events go the other way: emit queues a script and an idle callback runs it in the open views.
 * Window and menu calls on the shell port hop to the GTK thread and wait, because the window map,
 * menu and dialogs have no lock. Teardown destroys the windows before the objects they share.
 */
#include "window/host.hpp"

#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "bridge/bridge.hpp"
#include "pool/pool.hpp"
#include "services/services.hpp"
#include "updater/service.hpp"
#include "window/dialogs.hpp"
#include "window/drop.hpp"
#include "window/icon.hpp"
#include "window/launcher.hpp"
#include "window/menu_bar.hpp"

namespace quelt::window {

namespace {

constexpr std::string_view main_label = "main";

// The thread that runs GTK; set by the first host.
std::thread::id gtk_thread;

// Until a host has been constructed, gtk_thread holds the default id, which matches no running
// thread, so the answer is false.
bool on_gtk_thread() {
  return std::this_thread::get_id() == gtk_thread;
}

// Runs `work` on the GTK thread: at once when called there, else from the main loop. Never
// g_main_context_invoke: between two loop iterations it would run `work` on the calling thread.
void post_to_gtk(std::function<void()> work) {
  // On the GTK thread the work is finished when this returns; from another thread it has only been
  // queued, so a caller there can't rely on its effects yet.
  if (on_gtk_thread()) {
    work();
    return;
  }
  // The heap copy is freed by the destroy notify, not by the callback, so it also goes if the
  // source is removed before it runs. Default priority puts this work ahead of the events, which
  // emit queues at idle priority: a reply can overtake an event emitted earlier.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `work` on the GTK thread and waits for its result (shell calls made from a worker).
template <typename F>
auto on_gtk_and_wait(F work) -> decltype(work()) {
  // Waiting here on the GTK thread would block the very loop that has to run the work. For the
  // same reason the GTK thread must not wait for a worker that is inside this function.
  if (on_gtk_thread()) return work();
  // A promise can only be moved, while std::function needs a copyable callable, so the promise is
  // shared. Callers' lambdas capture by reference, which holds because get() keeps their frame
  // alive until the work has run.
  auto done = std::make_shared<std::promise<decltype(work())>>();
  auto result = done->get_future();
  post_to_gtk([done, work = std::move(work)]() mutable { done->set_value(work()); });
  return result.get();
}

// One page message waiting for its answer. The answer may come from any thread; the reply is
// always made on the GTK thread, in the script context the message came from.
class PendingReply {
 public:
  // Takes references of its own: the signal handler's reply and context are borrowed, and the
  // answer may come after the handler has returned.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  // A copy would release the same two references a second time.
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { release(); }

  static void answer(const std::shared_ptr<PendingReply>& pending, std::string envelope) {
    // The captured shared pointer keeps the reply alive until the main loop gets here, even if the
    // caller has dropped its own.
    post_to_gtk([pending, envelope = std::move(envelope)] {
      // A second answer finds the reply already released and does nothing, so the page gets the
      // one that ran first.
      if (pending->reply_ == nullptr) return;
      JSCValue* value = jsc_value_new_string(pending->context_, envelope.c_str());
      webkit_script_message_reply_return_value(pending->reply_, value);
      g_object_unref(value);
      // Released here so that the references are dropped on the GTK thread; the destructor runs on
      // whichever thread lets go last and then finds nothing left to do.
      pending->release();
    });
  }

 private:
  // Nulls both pointers, so the destructor's call after an answer has no effect. If no answer was
  // made, that call is what drops the references.
  void release() {
    if (reply_ != nullptr) webkit_script_message_reply_unref(reply_);
    if (context_ != nullptr) g_object_unref(context_);
    reply_ = nullptr;
    context_ = nullptr;
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// The path of a file: URL without its query and fragment, or empty.
std::string file_url_path(std::string_view uri) {
  const std::string bare(uri.substr(0, uri.find_first_of("?#")));
  gchar* path = g_filename_from_uri(bare.c_str(), nullptr, nullptr);
  if (path == nullptr) return {};
  std::string out(path);
  g_free(path);
  return out;
}

// Whether `uri` is a page of `origin` ("scheme://host[:port]" without a path).
bool is_page_of(std::string_view origin, std::string_view uri) {
  return uri == origin ||
         (uri.starts_with(origin) && uri.size() > origin.size() && uri[origin.size()] == '/');
}

// The compiled-in 32 × 32 icon.
GdkPixbuf* make_icon() {
  GBytes* pixels = g_bytes_new_static(icon_rgba.data(), icon_rgba.size());
  // One row is 32 × 4 = 128 bytes. The pixbuf takes its own reference to the bytes, so ours can be
  // dropped right after.
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon_side,
                                              icon_side, icon_side * 4);
  g_bytes_unref(pixels);
  return icon;
}

}  // namespace

// Holds the host's state and is itself the shell port handed to the backend. Signal handlers, the
// idle callback and the menu actions keep raw pointers to it, so it is not copyable and its
// address must not change.
struct WindowHost::Impl final : shell::HostShell {
  struct Window {
    // Both pointers are borrowed: GTK owns the widgets, and on_window_destroyed removes the entry
    // when the window goes.
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string viewer_path;  // manual window: the one file it may show
  };

  // What a view's signal handlers need to know about it.
  struct ViewTag {
    // Handlers look the window up by label when they run instead of keeping a Window pointer, so
    // one that has closed is simply not found.
    Impl* host;
    std::string label;
  };

  explicit Impl(HostOptions given)
      : HostShell(given.package),
        assets(given.assets),
        page_origin(given.dev_server.empty() ? std::string(app_origin) : given.dev_server),
        launcher(given.launcher ? std::move(given.launcher) : std::make_unique<GioLauncher>()) {
    // Recorded before the backend receives this host as its shell port, since the port's window
    // methods compare the calling thread with it.
    gtk_thread = std::this_thread::get_id();
    // Set before any window exists: each takes its WM_CLASS (X11) or app id (Wayland) from them
    // when it is realised, and the desktop entry finds its windows by that name.
    const std::string name(window_class);
    g_set_prgname(name.c_str());
    gdk_set_program_class(name.c_str());
    // Built here and not in the initialiser list: backend is declared before pool, so at its turn
    // in that list the pool would not exist yet.
    backend.emplace(*this, app::pool_spawner(pool), app::pool_spawner(pool));
    // The id is quoted because emit takes JSON text: an id of open is sent as "open" with its
    // quotes, while the bare word would be turned down as no JSON.
    menu_actions.custom = [this](const std::string& id) { emit("menu", json::quote(id)); };
    menu_actions.standard = [this](menu::StandardItem item) { run_standard(item); };
    accelerators = gtk_accel_group_new();
    context = make_web_context();
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  ~Impl() override {
    // Keeps on_window_destroyed from calling last_closed for the windows taken down below.
    closing = true;
    // Destroying a window runs on_window_destroyed at once, which erases its entry. The loop ends
    // only because of that, and it takes begin() afresh each time because the old iterator is
    // invalid.
    while (!windows.empty()) {
      gtk_widget_destroy(GTK_WIDGET(windows.begin()->second.window));
    }
    {
      const std::lock_guard hold(event_mutex);
      // A drain still queued would later run with a pointer to a host that no longer exists.
      if (drain_source != 0) g_source_remove(drain_source);
      drain_source = 0;
    }
    g_object_unref(accelerators);
    g_object_unref(context);
  }

  WebKitWebContext* make_web_context() {
    // Persistent storage under the app-data folder keeps the page's settings across restarts.
    WebKitWebsiteDataManager* data = nullptr;
    if (auto folder = app_data_dir()) {
      const auto base = *folder / "webview";
      data = webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(),
                                             "base-cache-directory", (base / "cache").c_str(),
                                             nullptr);
    } else {
      std::fprintf(stderr, "warning: the page's settings are not kept: %s\n",
                   folder.error().text().c_str());
      // Storage in memory only: a missing folder costs the saved settings but does not keep the
      // window from opening.
      data = webkit_website_data_manager_new_ephemeral();
    }
    WebKitWebContext* made = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    const std::string scheme(app_scheme);
    webkit_web_context_register_uri_scheme(made, scheme.c_str(), &Impl::on_scheme_request, this,
                                           nullptr);
    // A secure, CORS-enabled scheme: module scripts with crossorigin load, and the page is a
    // secure context (crypto.randomUUID, the clipboard).
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(made);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    return made;
  }

  // ---- the page's assets ----

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& host = *static_cast<Impl*>(data);
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = is_page_of(app_origin, uri)
                     ? assets::serve(host.assets, path != nullptr ? path : "/")
                     : std::unexpected(Error(fmt::format("no such page: {}", uri)));
    if (!asset) {
      GError* error =
          g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().text().c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const auto size = static_cast<gint64>(asset->bytes.size());
    // g_bytes_new copies the data, so the stream can still be read after this function's asset is
    // gone.
    GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // ---- views and windows ----

  WebKitWebView* make_view(const std::string& label, const std::string& init_script) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string handler(bridge::handler_name);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                           nullptr);
    // One tag serves both the message handler and the policy handler. The view owns it once it is
    // attached below, and it is freed with the view.
    auto* tag = new ViewTag{.host = this, .label = label};
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(&Impl::on_message), tag);
    if (!init_script.empty()) {
      // Runs at document start, ahead of the page's own scripts, and in the top frame only, so
      // frames inside the page do not get it.
      WebKitUserScript* script =
          webkit_user_script_new(init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
    // The web context and the content manager can be given only at construction, so both are
    // passed as properties here. The view then holds its own reference to the manager.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_set_data_full(G_OBJECT(view), "quelt-view", tag,
                           [](gpointer data) { delete static_cast<ViewTag*>(data); });
    g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), tag);
    return view;
  }

  GtkWindow* make_window(const std::string& label, const shell::WindowSpec& spec) {
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, spec.width, spec.height);
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_add_accel_group(window, accelerators);
    // The window has a tag of its own, freed with the signal's closure, so this handler does not
    // depend on how long the view lives.
    auto* tag = new ViewTag{.host = this, .label = label};
    g_signal_connect_data(
        window, "destroy", G_CALLBACK(&Impl::on_window_destroyed), tag,
        [](gpointer data, GClosure* /*closure*/) { delete static_cast<ViewTag*>(data); },
        GConnectFlags(0));
    return window;
  }

  void show_main() {
    // A repeated call leaves the open main window alone. After it has been closed its entry is
    // gone, and a call builds a new one.
    if (windows.contains(std::string(main_label))) return;
    GdkPixbuf* icon = make_icon();
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);

    const shell::WindowSpec spec{.label = std::string(main_label),
                                 .title = package_info().product_name,
                                 .url = page_origin + "/",
                                 .init_script = {},
                                 .width = 880,
                                 .height = 780,
                                 .min_width = 720,
                                 .min_height = 560};
    GtkWindow* window = make_window(spec.label, spec);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // Has to exist before install_menu, which packs the bar into it. The view is packed to expand,
    // while the bar takes only the height it needs.
    main_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), main_box);
    WebKitWebView* view = make_view(spec.label, spec.init_script);
    take_file_drops(view, [this](std::string payload) { emit("drag-drop", std::move(payload)); });
    gtk_box_pack_end(GTK_BOX(main_box), GTK_WIDGET(view), TRUE, TRUE, 0);
    // Registered before the load starts, because from_own_page refuses messages from a label that
    // is not in the map.
    windows[spec.label] = Window{.window = window, .view = view, .viewer_path = {}};
    dialogs = std::make_unique<NativeDialogs>(window);
    // The menu the application starts with; the page replaces it in its own language.
    const bool updates = updater::build_is_configured();
    install_menu(menu::build_menu(menu::start_labels(updates), updates));
    webkit_web_view_load_uri(view, spec.url.c_str());
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_widget_grab_focus(GTK_WIDGET(view));
  }

  // Swaps the whole bar instead of editing it. menu_items is replaced along with it, since its
  // pointers lead to items that die with the old bar. Needs main_box, which show_main has just
  // made and set_menu has checked.
  void install_menu(const menu::MenuModel& model) {
    std::map<std::string, GtkMenuItem*, std::less<>> items;
    GtkWidget* bar = build_menu_bar(model, accelerators, menu_actions, items);
    if (menu_bar != nullptr) gtk_widget_destroy(menu_bar);
    menu_bar = bar;
    menu_items = std::move(items);
    gtk_box_pack_start(GTK_BOX(main_box), bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(main_box), bar, 0);
    gtk_widget_show_all(bar);
  }

  static void on_window_destroyed(GtkWidget* /*window*/, gpointer data) {
    const auto& tag = *static_cast<ViewTag*>(data);
    Impl& host = *tag.host;
    // Erased first, so that the test for the last window below no longer counts this one.
    host.windows.erase(tag.label);
    if (tag.label == main_label) {
      // These belong to the main window, which can close while the manual stays open. With
      // main_box null, set_menu returns an error instead of packing into a destroyed box.
      host.dialogs.reset();
      host.menu_bar = nullptr;
      host.main_box = nullptr;
      host.menu_items.clear();
    }
    if (host.windows.empty() && !host.closing && host.last_closed) host.last_closed();
  }

  // The pointer survives the opening and closing of other windows, since map nodes do not move,
  // but not the closing of its own. For the GTK thread only, as the map has no lock.
  const Window* find(std::string_view label) const {
    const auto found = windows.find(std::string(label));
    return found == windows.end() ? nullptr : &found->second;
  }

  // The toplevel that has the focus, else the main window.
  const Window* active() const {
    for (const auto& [label, window] : windows) {
      if (gtk_window_is_active(window.window)) return &window;
    }
    // Null when the main window is closed and no other has the focus, so callers have to check.
    return find(main_label);
  }

  void run_standard(menu::StandardItem item) {
    const Window* target = active();
    switch (item) {
      case menu::StandardItem::about:
        gtk_show_about_dialog(target != nullptr ? target->window : nullptr, "program-name",
                              package_info().product_name.c_str(), "version",
                              package_info().version.c_str(), "comments",
                              "Checks audio deliverables against delivery specs.", nullptr);
        return;
      case menu::StandardItem::quit:
        // Quit calls the callback directly, possibly with windows still open. Those are destroyed
        // with the host, where closing prevents a second call.
        if (last_closed) last_closed();
        return;
      case menu::StandardItem::close_window:
        if (target != nullptr) gtk_window_close(target->window);
        return;
      case menu::StandardItem::minimize:
        if (target != nullptr) gtk_window_iconify(target->window);
        return;
      case menu::StandardItem::maximize:
        if (target == nullptr) return;
        if (gtk_window_is_maximized(target->window)) {
          gtk_window_unmaximize(target->window);
        } else {
          gtk_window_maximize(target->window);
        }
        return;
      case menu::StandardItem::undo:
      case menu::StandardItem::redo:
      case menu::StandardItem::cut:
      case menu::StandardItem::copy:
      case menu::StandardItem::paste:
      case menu::StandardItem::select_all:
        if (target != nullptr) webkit_web_view_execute_editing_command(target->view, editing(item));
        return;
    }
  }

  static const char* editing(menu::StandardItem item) {
    switch (item) {
      case menu::StandardItem::undo:
        return WEBKIT_EDITING_COMMAND_UNDO;
      case menu::StandardItem::redo:
        return WEBKIT_EDITING_COMMAND_REDO;
      case menu::StandardItem::cut:
        return WEBKIT_EDITING_COMMAND_CUT;
      case menu::StandardItem::copy:
        return WEBKIT_EDITING_COMMAND_COPY;
      case menu::StandardItem::paste:
        return WEBKIT_EDITING_COMMAND_PASTE;
      // Stands for select_all: run_standard passes in only the six editing items, and the other
      // five are handled above.
      default:
        return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    }
  }

  // ---- navigation: only our own pages ----

  bool may_show(const std::string& label, std::string_view uri) const {
    const Window* window = find(label);
    // The main window is judged by origin alone, so each path under it passes; another window is
    // held to its single file.
    if (label == main_label) return is_page_of(page_origin, uri);
    return window != nullptr && !window->viewer_path.empty() &&
           file_url_path(uri) == window->viewer_path;
  }

  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    // FALSE leaves the remaining kind of decision, about responses, to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    const auto& tag = *static_cast<ViewTag*>(data);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri =
        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A request for a new window does not pass here even for an own page; it goes on to the
    // opener's check below.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        tag.host->may_show(tag.label, uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Anything else never loads here: a web, mail or telephone link goes to the default
    // application, within the opener's rules; the rest is dropped.
    webkit_policy_decision_ignore(decision);
    if (auto url = opener::check_url(uri)) {
      if (auto launched = tag.host->launcher->launch(*url); !launched) {
        std::fprintf(stderr, "warning: %s\n", launched.error().text().c_str());
      }
    }
    (void)view;
    return TRUE;
  }

  // ---- the bridge ----

  // Whether a message of `label`'s view comes from the page that view may show.
  bool from_own_page(const std::string& label) const {
    const Window* window = find(label);
    if (window == nullptr) return false;
    // The view's current address decides, not anything the message says. It is null until a load
    // has begun, and the message is then refused.
    const char* uri = webkit_web_view_get_uri(window->view);
    return uri != nullptr && may_show(label, uri);
  }

  static gboolean on_message(WebKitUserContentManager* /*content*/, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    const auto& tag = *static_cast<ViewTag*>(data);
    Impl& host = *tag.host;
    // Made before the checks, so that each refusal below can be answered too. TRUE tells WebKit
    // that the message is handled, and the reference held here lets the reply follow after the
    // handler has returned.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    if (!host.from_own_page(tag.label)) {
      PendingReply::answer(pending,
                           bridge::error_envelope("refused: not one of the application's pages"));
      return TRUE;
    }
    if (!jsc_value_is_string(value)) {
      PendingReply::answer(
          pending, bridge::error_envelope("malformed bridge message: expected a JSON text"));
      return TRUE;
    }
    gchar* raw = jsc_value_to_string(value);
    auto message = bridge::parse_message(raw);
    g_free(raw);
    if (!message) {
      PendingReply::answer(pending, bridge::error_envelope(message.error()));
      return TRUE;
    }
    if (message->route == bridge::Route::ipc) {
      // The application's commands are open to both windows.
      host.backend->dispatcher.dispatch(
          message->name, std::move(message->args), [pending](dispatch::Answer answer) {
            // May run long after on_message has returned and on another thread; the captured
            // pointer keeps the reply open until then.
            PendingReply::answer(pending, bridge::reply_envelope(answer));
          });
      return TRUE;
    }
    if (tag.label != main_label) {
      PendingReply::answer(
          pending, bridge::error_envelope(
                       fmt::format("not allowed: {} is for the main window only", message->name)));
      return TRUE;
    }
    // The dialogs pointer is set here: the main window was found by from_own_page, and its dialogs
    // come and go together with its map entry on this thread.
    services::handle(services::Services{.shell = host,
                                        .launcher = *host.launcher,
                                        .dialogs = host.dialogs.get(),
                                        .updates_configured = updater::build_is_configured()},
                     message->name, message->args, [pending](services::ServiceAnswer answer) {
                       PendingReply::answer(pending, bridge::reply_envelope(answer.answer));
                     });
    return TRUE;
  }

  // ---- events: one queue, drained in order by one idle callback ----

  void emit(std::string_view event, std::string payload_json) override {
    // Built before the lock is taken, so workers do not wait for each other's formatting. A
    // payload that fails is dropped with a warning and leaves the queue as it was.
    auto script = bridge::event_script(event, payload_json);
    if (!script) {
      std::fprintf(stderr, "warning: event %.*s not sent: its payload is not JSON\n",
                   static_cast<int>(event.size()), event.data());
      return;
    }
    const std::lock_guard hold(event_mutex);
    event_scripts.push_back(std::move(*script));
    // Scheduled with the lock still held: the drain takes the same lock before it clears
    // drain_source, so it can't run first and have its 0 overwritten by an old id, after which no
    // event would schedule a drain again.
    if (drain_source == 0) drain_source = g_idle_add(&Impl::drain_events, this);
  }

  static gboolean drain_events(gpointer data) {
    auto& host = *static_cast<Impl*>(data);
    std::deque<std::string> scripts;
    {
      // Takes the whole queue in one swap and lets go of the lock before running scripts, so emit
      // is not held up by them. With drain_source at 0, an event emitted from now on schedules a
      // drain of its own.
      const std::lock_guard hold(host.event_mutex);
      scripts.swap(host.event_scripts);
      host.drain_source = 0;
    }
    for (const auto& script : scripts) {
      // Each open window gets the scripts in queue order; with no window open they are dropped.
      for (const auto& [label, window] : host.windows) {
        webkit_web_view_evaluate_javascript(window.view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
      }
    }
    return G_SOURCE_REMOVE;
  }

  // ---- the rest of the shell port ----

  bool window_exists(std::string_view label) const override {
    return on_gtk_and_wait([&] { return find(label) != nullptr; });
  }

  std::expected<void, Error> focus_window(std::string_view label) override {
    return on_gtk_and_wait([&]() -> std::expected<void, Error> {
      const Window* window = find(label);
      if (window == nullptr)
        return std::unexpected(Error(fmt::format("window {} not found", label)));
      gtk_window_present(window->window);
      return {};
    });
  }

  std::expected<void, Error> create_window(const shell::WindowSpec& spec) override {
    return on_gtk_and_wait([&]() -> std::expected<void, Error> {
      if (find(spec.label) != nullptr) {
        return std::unexpected(
            Error(fmt::format("a window labelled {} already exists", spec.label)));
      }
      // Stored without query and fragment, which may_show strips as well, so moving between
      // sections of the file stays allowed.
      const std::string viewer = file_url_path(spec.url);
      if (viewer.empty())
        return std::unexpected(Error(fmt::format("not a file URL: {}", spec.url)));
      GtkWindow* window = make_window(spec.label, spec);
      WebKitWebView* view = make_view(spec.label, spec.init_script);
      gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
      // Registered before the load, since may_show needs viewer_path to let this very navigation
      // through.
      windows[spec.label] = Window{.window = window, .view = view, .viewer_path = viewer};
      webkit_web_view_load_uri(view, spec.url.c_str());
      gtk_widget_show_all(GTK_WIDGET(window));
      return {};
    });
  }

  std::expected<void, Error> set_menu(const menu::MenuModel& model) override {
    return on_gtk_and_wait([&]() -> std::expected<void, Error> {
      // Null before show_main has run and again once the main window has closed.
      if (main_box == nullptr) return std::unexpected(Error("the main window is not open"));
      install_menu(model);
      return {};
    });
  }

  assets::Table assets;
  std::string page_origin;  // of the main window's page: the app's scheme or the dev server
  std::unique_ptr<opener::Launcher> launcher;
  // Destroyed after the pool below, whose workers may still run its commands.
  std::optional<app::Backend> backend;
  pool::ThreadPool pool{app::task_threads};
  // This and the accelerator group are owned references, dropped by the destructor after the
  // windows that use them.
  WebKitWebContext* context = nullptr;
  GtkAccelGroup* accelerators = nullptr;
  // Each menu item keeps a pointer to this member, so it has to outlive the menu bar.
  MenuActions menu_actions;
  std::map<std::string, GtkMenuItem*, std::less<>> menu_items;
  GtkWidget* main_box = nullptr;
  GtkWidget* menu_bar = nullptr;
  std::map<std::string, Window, std::less<>> windows;
  std::unique_ptr<NativeDialogs> dialogs;
  std::function<void()> last_closed;
  bool closing = false;

  std::mutex event_mutex;
  std::deque<std::string> event_scripts;  // guarded by event_mutex
  guint drain_source = 0;                 // guarded by event_mutex
};

WindowHost::WindowHost(HostOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

WindowHost::~WindowHost() = default;

// Does not hop threads as the shell port's window methods do: this and the lookups below belong on
// the GTK thread.
void WindowHost::show_main_window() {
  impl_->show_main();
}

void WindowHost::on_last_window_closed(std::function<void()> callback) {
  impl_->last_closed = std::move(callback);
}

shell::ShellPort& WindowHost::shell() {
  return *impl_;
}

const dispatch::Dispatcher& WindowHost::dispatcher() const {
  return impl_->backend->dispatcher;
}

GtkWindow* WindowHost::window(std::string_view label) const {
  const auto* found = impl_->find(label);
  return found != nullptr ? found->window : nullptr;
}

WebKitWebView* WindowHost::web_view(std::string_view label) const {
  const auto* found = impl_->find(label);
  return found != nullptr ? found->view : nullptr;
}

// The pointer is good until the next install_menu or the closing of the main window, both of which
// destroy the items.
GtkMenuItem* WindowHost::menu_item(std::string_view id) const {
  const auto found = impl_->menu_items.find(id);
  return found != impl_->menu_items.end() ? found->second : nullptr;
}

}  // namespace quelt::window
