/*
 * Translates between the JSON text the page exchanges with the host and the host's own types. A
 * posted text is checked field by field into a Message, and a dispatch answer is wrapped in an
 * envelope whose single key tells the page which kind it got. Events go out as script source, so
 * their parts are checked or quoted as JSON first.
 */
#include "bridge/bridge.hpp"

#include <fmt/format.h>

#include "base64/base64.hpp"

namespace quelt::bridge {

namespace {

std::string escape_line_separators(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  for (std::size_t i = 0; i < json_text.size(); ++i) {
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9; in JSON text they can only stand inside a
    // string, where the escape means the same character.
    if (json_text.compare(i, 3, "\xE2\x80\xA8") == 0 ||
        json_text.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += json_text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // With the loop's own step this passes all three bytes of the character.
      i += 2;
    } else {
      out += json_text[i];
    }
  }
  return out;
}

}  // namespace

std::expected<Message, std::string> parse_message(std::string_view text) {
  // With exceptions off, bad JSON comes back as a discarded value, which the next test turns into
  // an error text.
  const auto parsed = json::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return std::unexpected(std::string("malformed bridge message: expected a JSON object"));
  }
  const auto route = parsed.find("route");
  const auto name = parsed.find("name");
  if (route == parsed.end() || !route->is_string() || (*route != "ipc" && *route != "shell")) {
    return std::unexpected(std::string("malformed bridge message: route must be ipc or shell"));
  }
  if (name == parsed.end() || !name->is_string()) {
    return std::unexpected(std::string("malformed bridge message: name must be a text"));
  }
  // Args starts as an empty object, so an absent or null "args" still leaves the object that
  // Message promises.
  Message message{.route = *route == "ipc" ? Route::ipc : Route::shell,
                  .name = name->get<std::string>(),
                  .args = json::Json::object()};
  const auto args = parsed.find("args");
  if (args != parsed.end() && !args->is_null()) {
    if (!args->is_object()) {
      return std::unexpected(std::string("malformed bridge message: args must be an object"));
    }
    message.args = *args;
  }
  return message;
}

// The value and error texts are inserted as they are, so they must already be JSON. Base64 uses no
// character that needs escaping, so plain quotes are enough for bytes. Doubled braces are fmt's
// way to write one literal brace.
std::string reply_envelope(const dispatch::Answer& answer) {
  switch (answer.kind) {
    case dispatch::AnswerKind::value:
      return fmt::format(R"({{"ok":{}}})", answer.json);
    case dispatch::AnswerKind::bytes:
      return fmt::format(R"({{"bytes":"{}"}})", base64::encode(answer.bytes));
    case dispatch::AnswerKind::error:
      return fmt::format(R"({{"err":{}}})", answer.json);
  }
  // Reached only by a kind that none of the cases above handles.
  return error_envelope("internal error: unknown answer");
}

std::string error_envelope(std::string_view text) {
  return fmt::format(R"({{"err":{}}})", json::quote(text));
}

std::optional<std::string> event_script(std::string_view name, std::string_view payload_json) {
  // The payload becomes part of the script's source, so anything but one complete JSON value is
  // refused before it is inserted.
  if (!json::Json::accept(payload_json)) return std::nullopt;
  // The leading test makes the script do nothing on a page that has not defined the function.
  // Payload 1 ends up as the bare second argument of the call.
  return fmt::format("window.__queltEmit&&window.__queltEmit({},{});",
                     escape_line_separators(json::quote(name)),
                     escape_line_separators(payload_json));
}

}  // namespace quelt::bridge
