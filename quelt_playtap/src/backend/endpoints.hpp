// The output endpoints of the Linux helper: PulseAudio sinks when a server answers, then the two
// virtual endpoints that are always there and render nothing audible.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "playtap/devices.hpp"

namespace quelt::backend {

inline constexpr const char* null_7_1_4_uid = "null-7.1.4";
inline constexpr const char* null_stereo_uid = "null-stereo";

struct Endpoint {
  std::string uid;
  std::string name;
  int channels = 0;
  bool is_null = true;  // paced by the clock, no sound; otherwise a PulseAudio sink named uid
};

class Endpoints final : public playtap::DeviceLister {
 public:
  std::vector<playtap::OutputDevice> list_output_devices() override;

  // The endpoint with this uid; without one, the default PulseAudio sink when a server answers,
  // else "null-7.1.4".
  Endpoint resolve(const std::optional<std::string>& uid);

 private:
  void query();

  bool queried_ = false;
  std::vector<Endpoint> endpoints_;
  std::string default_sink_;
};

}  // namespace quelt::backend
