// The XML pull reader: every event, every attribute and every unescaped value.
#include "xml/xml.hpp"

#include <string>

#include "support/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelt;
  const auto input = fuzz::as_text(data, size);
  for (const bool trim : {false, true}) {
    xml::Reader reader(input, {.trim_text = trim, .max_depth = 64});
    // Every event ends past its start, so the input's length bounds the number of events.
    for (std::size_t events = 0; events <= size + 1; ++events) {
      const auto event = reader.next();
      if (!event || event->kind == xml::EventKind::eof) break;
      if (event->start > event->end || event->end > size) __builtin_trap();
      (void)xml::local_name(event->name);
      if (event->kind == xml::EventKind::text) (void)event->unescaped();
      if (event->kind != xml::EventKind::start && event->kind != xml::EventKind::empty) continue;
      auto attributes = event->attributes();
      while (auto attribute = attributes.next()) {
        if (*attribute) (void)(*attribute)->value();
      }
    }
  }
  return 0;
}
