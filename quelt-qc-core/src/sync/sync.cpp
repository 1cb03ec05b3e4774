#include "sync/sync.hpp"

namespace quelt::sync {

void write_json(json::Writer& w, const SyncReport& report) {
  w.begin_object()
      .field("offset_ms", report.offset_ms)
      .field("peak_correlation", report.peak_correlation)
      .field("duration_delta_ms", report.duration_delta_ms)
      .field("ref_path", report.ref_path)
      .end_object();
}

}  // namespace quelt::sync
