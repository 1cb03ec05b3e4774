// The answer to one command call: a JSON value, a raw byte body, or an error value (a JSON
// string, or a JSON object for a command whose failure is a record).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace quelt::dispatch {

enum class AnswerKind { value, bytes, error };

struct Answer {
  AnswerKind kind = AnswerKind::value;
  std::string json = "null";        // the value or the error value as JSON text
  std::vector<std::uint8_t> bytes;  // the body when kind is bytes
};

Answer value_answer(const json::Json& value);
// A value already written as JSON text (records written with json::Writer).
Answer json_text_answer(std::string json_text);
Answer bytes_answer(std::vector<std::uint8_t> bytes);
// The usual error: a display text, sent as a JSON string.
Answer error_answer(std::string_view text);
// An error value that is not a plain text (a record), as JSON text.
Answer error_value_answer(std::string json_text);

}  // namespace quelt::dispatch
