/*
 * Shows GTK's native file choosers without blocking and hands the outcome to the caller's callback
 * as JSON. Opening and saving each configure a dialog and pass it to a shared step that shows it
 * and returns at once; the callback runs later, from the dialog's response signal. The answer is
 * null without an accepted choice, an array of paths when several may be chosen, and one path
 * string otherwise. The callback waits in a heap object that the response handler frees.
 */
#include "window/dialogs.hpp"

#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "json/json.hpp"

namespace quelt::window {

namespace {

// "wav" → "*.[wW][aA][vV]": GTK 3's patterns match letter case exactly.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const char lower = static_cast<char>(g_ascii_tolower(c));
    const char upper = static_cast<char>(g_ascii_toupper(c));
    // Only ASCII letters have two cases here, so digits and the bytes of multi-byte characters go
    // through unchanged: "7z" gives "*.7[zZ]".
    if (lower != upper) {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // Brackets make a pattern character stand for itself.
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<services::DialogFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      // "*" means any file and must bypass the conversion, which would give "*.[*]" and match only
      // names ending in ".*".
      if (extension == "*") {
        gtk_file_filter_add_pattern(gtk_filter, "*");
      } else {
        gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
}

// A default path that is a folder opens the dialog there; a file path preselects the file.
void set_default_path(GtkFileChooser* chooser, const std::optional<std::string>& path,
                      bool saving) {
  if (!path || path->empty()) return;
  if (g_file_test(path->c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path->c_str());
    return;
  }
  // For "/music/a.wav" the folder is "/music" and the name "a.wav". Both strings are newly
  // allocated by GLib, hence the g_free deleters.
  const std::unique_ptr<gchar, decltype(&g_free)> folder(g_path_get_dirname(path->c_str()),
                                                         &g_free);
  const std::unique_ptr<gchar, decltype(&g_free)> name(g_path_get_basename(path->c_str()), &g_free);
  // When the folder does not exist the chooser keeps its own starting folder, but a save still
  // proposes the name.
  if (g_file_test(folder.get(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, folder.get());
  }
  // A save proposes a name that need not exist yet, while an open can only preselect an existing
  // file.
  if (saving) {
    gtk_file_chooser_set_current_name(chooser, name.get());
  } else if (g_file_test(path->c_str(), G_FILE_TEST_EXISTS)) {
    gtk_file_chooser_set_filename(chooser, path->c_str());
  }
}

// What has to survive from showing a dialog until its response.
struct Pending {
  services::DialogDone done;
  bool multiple = false;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the ownership that `show` gave up, so the object is freed on return. The handler
  // must therefore run only once for each dialog.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  json::Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    json::Json paths = json::Json::array();
    for (GSList* at = files; at != nullptr; at = at->next) {
      paths.push_back(static_cast<const char*>(at->data));
    }
    // Frees the list and its strings; the JSON array already holds copies.
    g_slist_free_full(files, g_free);
    if (pending->multiple) {
      answer = std::move(paths);
    } else if (!paths.empty()) {
      // An accepted dialog without any file name leaves the answer null, like a cancelled one.
      answer = paths[0];
    }
  }
  // A native chooser belongs to its creator, so the reference from gtk_file_chooser_native_new is
  // given back here.
  g_object_unref(dialog);
  pending->done(std::move(answer));
}

void show(GtkFileChooserNative* dialog, services::DialogDone done, bool multiple) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Released to the signal handler, since this function returns while the dialog is still open.
  auto* pending = new Pending{.done = std::move(done), .multiple = multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

const char* title_or_null(const std::string& title) {
  // Null lets GTK choose its default title. Otherwise the pointer belongs to `title` and is valid
  // only as long as that string.
  return title.empty() ? nullptr : title.c_str();
}

}  // namespace

void NativeDialogs::open(const services::OpenDialogOptions& options, services::DialogDone done) {
  const auto action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title_or_null(options.title), parent_, action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  // Restricts the choice to local files, which have the paths that the answer is made of.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // The filters describe file extensions, so they are left out when a folder is chosen.
  if (!options.directory) add_filters(chooser, options.filters);
  set_default_path(chooser, options.default_path, false);
  show(dialog, std::move(done), options.multiple);
}

void NativeDialogs::save(const services::SaveDialogOptions& options, services::DialogDone done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title_or_null(options.title), parent_, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  // GTK 3 does not ask before an existing file is chosen for saving unless this is set.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  add_filters(chooser, options.filters);
  set_default_path(chooser, options.default_path, true);
  // A save yields one path, so its answer is a string or null, never an array.
  show(dialog, std::move(done), false);
}

}  // namespace quelt::window
