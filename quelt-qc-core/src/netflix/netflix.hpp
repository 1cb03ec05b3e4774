// Netflix Branded audio deliveries: the rows that judge what a file can show of a delivery (a
// catalogue spec with Netflix delivery data) and mark the rest for review.
#pragma once

#include <optional>
#include <string>

#include "loudness/loudness.hpp"
#include "probe/probe.hpp"
#include "spec/spec.hpp"
#include "verdict/verdict.hpp"

namespace quelt::netflix {

// The whole report of a file against a delivery: the Deliverable format, Sample rate, Bit depth
// and Channel count rows, True peak when the delivery has a limit, then the review rows the
// delivery calls for, ending with the always skipped "Delivery review". Reads the probe's
// container, format text, chunk flags, rate, depth and channel count, and the loudness result's
// integrated loudness, true peak, basis and basis error. Never fails: what is not known is
// reported in its row.
verdict::CheckReport check(const spec::Spec& spec, const spec::NetflixDelivery& delivery,
                           const probe::QcProbe& probe,
                           const std::optional<loudness::LoudnessReport>& loudness);

verdict::CheckItem row(std::string name, verdict::Status status, std::string expected,
                       std::string actual, std::string note);

}  // namespace quelt::netflix
