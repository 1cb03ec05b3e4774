// Netflix Branded audio deliveries: the eleven delivery records (each holding its catalogue
// spec, so the catalogue and the Netflix rows read one copy) and the rows that judge what a file
// can show of such a delivery and mark the rest for review.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "check/check.hpp"
#include "loudness/loudness.hpp"
#include "probe/probe.hpp"
#include "spec/spec.hpp"

namespace quelt::netflix {

enum class NetflixMix : std::uint8_t {
  atmos = 0,        // Dolby Atmos ADM BWF (BWAV ADM)
  surround_51 = 1,  // 5.1 channel-based PCM WAV
  stereo_20 = 2,    // 2.0 PCM WAV
  theatrical = 3,   // PCM WAV, or ADM where the delivery list asks for it
};

struct Delivery {
  spec::Spec spec{};                           // the catalogue entry of this delivery
  std::optional<double> true_peak_max_dbtp{};  // the True peak row exists only with a limit
  bool loudness_targets = false;               // Netflix's programme loudness targets apply
  NetflixMix mix = NetflixMix::atmos;

  // The whole report of a file against this delivery: the Deliverable format, Sample rate, Bit
  // depth and Channel count rows, True peak when the delivery has a limit, then the review rows
  // the delivery calls for, ending with the always skipped "Delivery review". Reads the probe's
  // container, format text, chunk flags, rate, depth and channel count, and the loudness
  // result's integrated loudness, true peak, basis and basis error. Never fails: what is not
  // known is reported in its row.
  check::CheckReport check(const probe::QcProbe& probe,
                           const std::optional<loudness::LoudnessReport>& loudness) const;
};

// The eleven records in catalogue order.
std::span<const Delivery> deliveries();
// The record whose spec id equals `spec_id` byte for byte.
const Delivery* delivery(std::string_view spec_id);

check::CheckItem row(std::string name, check::Status status, std::string expected,
                     std::string actual, std::string note);

}  // namespace quelt::netflix
