/*
 * Builds the list of outputs once, real sinks first and the two silent ones last, then serves both
 * the device listing and the lookup by uid from that stored list.
 */
#include "backend/endpoints.hpp"

#include "backend/pulse.hpp"

namespace quelt::backend {

void Endpoints::query() {
  if (queried_) return;
  // Later calls reuse the first result, so sinks that appear afterwards are not seen by this
  // object.
  queried_ = true;
  const PulseSinks pulse = list_pulse_sinks();
  for (const PulseSink& sink : pulse.sinks) {
    if (sink.channels <= 0) continue;
    endpoints_.push_back(Endpoint{
        .uid = sink.name, .name = sink.description, .channels = sink.channels, .is_null = false});
  }
  default_sink_ = pulse.default_sink;
  endpoints_.push_back(Endpoint{.uid = null_7_1_4_uid,
                                .name = "Null output 7.1.4 (no sound)",
                                .channels = 12,
                                .is_null = true});
  endpoints_.push_back(Endpoint{.uid = null_stereo_uid,
                                .name = "Null output stereo (no sound)",
                                .channels = 2,
                                .is_null = true});
}

std::vector<playtap::OutputDevice> Endpoints::list_output_devices() {
  query();
  std::vector<playtap::OutputDevice> devices;
  std::uint32_t id = 0;
  for (const Endpoint& endpoint : endpoints_) {
    // Ids are positions counted from 1 in the stored list.
    devices.push_back(playtap::OutputDevice{
        .id = ++id, .uid = endpoint.uid, .name = endpoint.name, .out = endpoint.channels});
  }
  return devices;
}

Endpoint Endpoints::resolve(const std::optional<std::string>& uid) {
  query();
  // An unknown uid does not fall back to the default sink; it ends at the 7.1.4 null output, as
  // does an empty one.
  const std::string wanted = uid ? *uid : default_sink_;
  for (const Endpoint& endpoint : endpoints_) {
    if (!wanted.empty() && endpoint.uid == wanted) return endpoint;
  }
  for (const Endpoint& endpoint : endpoints_) {
    if (endpoint.uid == null_7_1_4_uid) return endpoint;
  }
  return endpoints_.back();
}

}  // namespace quelt::backend
