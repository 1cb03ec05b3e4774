// Alignment of a master with its stereo reference: the lag of the best envelope match, its
// correlation and the duration difference.
#pragma once

#include <string>

#include "json/json.hpp"

namespace quelt::sync {

struct SyncReport {
  double offset_ms = 0.0;  // positive when the master's content comes later than the reference's
  double peak_correlation = 0.0;
  double duration_delta_ms = 0.0;  // positive when the master is longer
  std::string ref_path{};          // as given
};

void write_json(json::Writer& w, const SyncReport& report);

}  // namespace quelt::sync
