// Files dragged onto the page: WebKit would open a dropped file in the view itself, so the
// view's drag signals are taken before WebKit sees them, and the drag becomes the page's
// "drag-drop" events {type: "enter" | "over" | "leave" | "drop", paths}. Drags that carry no
// file list (text dragged into a field) are left to WebKit.
#pragma once

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

namespace quelt::window {

// `emit` receives each event's payload as JSON; it lives as long as the view.
void take_file_drops(WebKitWebView* view, std::function<void(std::string payload_json)> emit);

}  // namespace quelt::window
