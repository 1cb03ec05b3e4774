/*
 * Builds each kind of answer with the field that does not belong to it left empty, so kind alone
 * decides which one to read.
 */
#include "dispatch/answer.hpp"

#include <utility>

#include "json/json.hpp"
#include "text/utf8.hpp"

namespace quelt::dispatch {

Answer value_answer(const json::Json& value) {
  json::Writer w;
  w.value(value);
  return Answer{.kind = AnswerKind::value, .json = w.take(), .bytes = {}};
}

Answer json_text_answer(std::string json_text) {
  // The text is neither parsed nor checked here, so the caller must pass one complete JSON value;
  // a bare word would go out as it is.
  return Answer{.kind = AnswerKind::value, .json = std::move(json_text), .bytes = {}};
}

Answer bytes_answer(std::vector<std::uint8_t> bytes) {
  return Answer{.kind = AnswerKind::bytes, .json = {}, .bytes = std::move(bytes)};
}

Answer error_answer(std::string_view text) {
  // Texts may carry file names from the file system; JSON needs valid UTF-8.
  return Answer{
      .kind = AnswerKind::error, .json = json::quote(text::decode_lossy(text)), .bytes = {}};
}

Answer error_value_answer(std::string json_text) {
  return Answer{.kind = AnswerKind::error, .json = std::move(json_text), .bytes = {}};
}

}  // namespace quelt::dispatch
