// The IAMF OBU reader on the input as a raw stream file, with the record's summary and JSON.
#include "iamf/iamf.hpp"

#include "json/json.hpp"
#include "support/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelt;
  const auto info = iamf::parse_raw(fuzz::as_file(data, size, "input.iamf"));
  if (!info) return 0;
  (void)info->summary();
  json::Writer writer;
  iamf::write_json(writer, *info);
  return 0;
}
