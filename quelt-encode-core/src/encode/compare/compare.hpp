// The encode comparison of a rendered master with a loaded capture: alignment, lag constancy,
// per-channel metrics and the advisories of the compiled-in thresholds, or why none was made.
#pragma once

#include <expected>

#include "encode/capture/capture.hpp"
#include "encode/report/report.hpp"
#include "encode/types/types.hpp"

namespace quelt::encode::compare {

// A report, or the reason why no comparison was made.
using Comparison = std::expected<report::EncodeReport, types::Block>;

// Compares the master with the capture: a sample-rate mismatch blocks before anything else, then
// a capture that holds NaN or infinite samples, then the alignment, the lag-constancy probe, the
// 12 channel records and the advisories of the compiled-in thresholds. Never fails otherwise:
// every reason not to compare is a block. The master is finite: `run::open_master` refuses one
// whose samples or render are not.
Comparison analyze(const types::MasterPcm& master, const capture::Capture& capture);

}  // namespace quelt::encode::compare
