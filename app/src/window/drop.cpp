#include "window/drop.hpp"

#include <utility>
#include <vector>

#include "json/json.hpp"

namespace quelt::window {

namespace {

struct DropState {
  std::function<void(std::string)> emit;
  bool inside = false;         // an "enter" has been sent and no "leave" or "drop" yet
  bool awaiting_data = false;  // a drop asked for the file list
  guint pending_leave = 0;     // the idle source that sends a deferred "leave"
};

void send(DropState& state, std::string_view type, const std::vector<std::string>& paths = {}) {
  json::Writer payload;
  payload.begin_object().field("type", type).key("paths").begin_array();
  for (const auto& path : paths)
    payload.value(path);
  payload.end_array().end_object();
  state.emit(payload.take());
}

bool offers_file_list(GdkDragContext* context) {
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* target = gdk_drag_context_list_targets(context); target != nullptr;
       target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
  }
  return false;
}

void cancel_pending_leave(DropState& state) {
  if (state.pending_leave != 0) {
    g_source_remove(state.pending_leave);
    state.pending_leave = 0;
  }
}

gboolean send_deferred_leave(gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  state.pending_leave = 0;
  send(state, "leave");
  return G_SOURCE_REMOVE;
}

gboolean on_motion(GtkWidget* /*view*/, GdkDragContext* context, gint /*x*/, gint /*y*/, guint time,
                   gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (!offers_file_list(context)) return FALSE;
  cancel_pending_leave(state);
  send(state, state.inside ? "over" : "enter");
  state.inside = true;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;  // WebKit never sees the drag
}

void on_leave(GtkWidget* view, GdkDragContext* /*context*/, guint /*time*/, gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (!state.inside) return;
  g_signal_stop_emission_by_name(view, "drag-leave");
  state.inside = false;
  // GTK sends a leave just before every drop: the leave waits to see whether a drop follows.
  cancel_pending_leave(state);
  state.pending_leave = g_idle_add(send_deferred_leave, &state);
}

gboolean on_drop(GtkWidget* view, GdkDragContext* context, gint /*x*/, gint /*y*/, guint time,
                 gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (!offers_file_list(context)) return FALSE;
  cancel_pending_leave(state);
  state.inside = false;
  state.awaiting_data = true;
  gtk_drag_get_data(view, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_data(GtkWidget* view, GdkDragContext* context, gint /*x*/, gint /*y*/,
             GtkSelectionData* selection, guint /*info*/, guint time, gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (!state.awaiting_data) return;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  state.awaiting_data = false;
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(selection); uris != nullptr) {
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
      // Only local files have a path; a dragged web link gives none.
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr); path != nullptr) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  send(state, "drop", paths);
  gtk_drag_finish(context, TRUE, FALSE, time);
}

void free_state(gpointer data) {
  auto* state = static_cast<DropState*>(data);
  cancel_pending_leave(*state);
  delete state;
}

}  // namespace

void take_file_drops(WebKitWebView* view, std::function<void(std::string payload_json)> emit) {
  auto* state = new DropState{.emit = std::move(emit)};
  g_object_set_data_full(G_OBJECT(view), "quelt-file-drops", state, free_state);
  // Connected before WebKit's own class handlers run.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace quelt::window
