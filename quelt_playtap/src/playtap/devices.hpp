// Output devices: the list the helper prints and the choice made by the --device selector.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::playtap {

struct OutputDevice {
  std::uint32_t id = 0;
  std::string uid;   // empty when the system would not give it
  std::string name;  // empty when the system would not give it
  std::int64_t out = 0;
};

// Lists the devices with at least one output channel, in the system's order.
class DeviceLister {
 public:
  virtual ~DeviceLister() = default;
  virtual std::vector<OutputDevice> list_output_devices() = 0;
};

// The first device whose uid or name equals the selector; failing that, the first whose
// lower-cased name contains the lower-cased selector.
std::optional<OutputDevice> choose_device(std::span<const OutputDevice> devices,
                                          std::string_view selector);

// "uid\tname\tout=N\n" per device, unescaped.
std::string device_list_text(std::span<const OutputDevice> devices);

}  // namespace quelt::playtap
