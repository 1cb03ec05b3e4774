/*
 * Opens a target in the desktop's default application, turning a path into a file URL first and a
 * GLib failure into an Error.
 */
#include "window/launcher.hpp"

#include <memory>

#include <gio/gio.h>

namespace quelt::window {

std::expected<void, Error> GioLauncher::launch(const std::string& target) {
  GError* error = nullptr;
  std::unique_ptr<gchar, decltype(&g_free)> uri(nullptr, &g_free);
  if (target.starts_with('/')) {
    uri.reset(g_filename_to_uri(target.c_str(), nullptr, &error));
  } else {
    uri.reset(g_strdup(target.c_str()));
  }
  // A path that can't be converted leaves uri null with error set, so the launch is skipped.
  if (uri && g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) return {};
  const std::string message = error != nullptr ? error->message : "no application to open it";
  if (error != nullptr) g_error_free(error);
  return std::unexpected(Error(message).with_context("open " + target));
}

}  // namespace quelt::window
