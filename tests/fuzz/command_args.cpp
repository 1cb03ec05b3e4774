// The page bridge's message reader and the dispatcher's argument readers: every reader on every
// key of the argument object, and on keys it lacks.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/bridge.hpp"
#include "dispatch/args.hpp"
#include "support/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelt;
  const auto message = bridge::parse_message(fuzz::as_text(data, size));
  if (!message) return 0;
  const dispatch::Args args(message->name, message->args);

  std::vector<std::string> keys = {"path", "missing"};
  if (message->args.is_object()) {
    for (const auto& [key, value] : message->args.items()) {
      keys.push_back(key);
      (void)dispatch::describe_json_value(value);
    }
  }
  constexpr std::array<std::string_view, 3> words = {"a", "b", "stereo"};
  for (const auto& key : keys) {
    (void)args.text(key);
    (void)args.optional_text(key);
    (void)args.boolean(key);
    (void)args.u32(key);
    (void)args.u64(key);
    (void)args.optional_size(key);
    (void)args.one_of(key, words);
    (void)args.texts(key, 2);
    (void)args.record(key);
  }
  return 0;
}
