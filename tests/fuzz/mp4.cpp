// The MP4 box walk to an IAMF track and its `iacb` configuration, on the input as a file.
#include "iamf/iamf.hpp"
#include "json/json.hpp"
#include "support/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelt;
  const auto path = fuzz::as_file(data, size, "input.mp4");
  (void)iamf::is_iamf_path(path);
  const auto info = iamf::parse_mp4(path);
  if (!info) return 0;
  json::Writer writer;
  iamf::write_json(writer, *info);
  return 0;
}
