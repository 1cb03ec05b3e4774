// The `dbmd` decoder on the input as a chunk payload, and its JSON view.
#include "dbmd/dbmd.hpp"

#include "json/json.hpp"
#include "support/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelt;
  const auto bytes = fuzz::as_bytes(data, size);
  const auto info = dbmd::decode(bytes, size);
  json::Writer writer;
  dbmd::write_json(writer, info);
  (void)dbmd::decode_seg10(bytes);
  return 0;
}
