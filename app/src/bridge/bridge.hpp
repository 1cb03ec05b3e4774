// The window's side of the page bridge (frontend/src/bridge.ts). The page posts the JSON text
// {"route": "ipc" | "shell", "name": …, "args": {…}} to the script-message handler "quelt" and
// gets back the JSON text {"ok": value}, {"bytes": "<base64>"} or {"err": error value}. Events
// reach the page as a call of window.__queltEmit(name, payload).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>  // Message holds a Json value

#include "dispatch/answer.hpp"
#include "json/json.hpp"

namespace quelt::bridge {

inline constexpr std::string_view handler_name = "quelt";

enum class Route { ipc, shell };

struct Message {
  Route route = Route::ipc;
  std::string name;
  json::Json args = json::Json::object();  // always an object
};

// Reads one posted message; the error is the text the page is answered with.
std::expected<Message, std::string> parse_message(std::string_view text);

// The reply to the page for one answer.
std::string reply_envelope(const dispatch::Answer& answer);
// The reply for a failure of the bridge itself (the error value is this text).
std::string error_envelope(std::string_view text);

// The script that delivers one event, built only from JSON texts; nothing when `payload_json`
// is not one JSON value. U+2028 and U+2029 are escaped, which older script engines would take
// for line ends inside a string.
std::optional<std::string> event_script(std::string_view name, std::string_view payload_json);

}  // namespace quelt::bridge
