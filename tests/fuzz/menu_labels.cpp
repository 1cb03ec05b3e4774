// The menu labels the page sends (an object or an array of texts), and the menu built from them.
#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "menu/menu.hpp"
#include "support/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelt;
  const auto value = json::Json::parse(fuzz::as_text(data, size), nullptr, false);
  if (value.is_discarded()) return 0;
  const auto labels = menu::decode_labels(value);
  if (!labels) return 0;
  (void)menu::to_json(menu::build_menu(*labels));
  return 0;
}
