// Whether the height layer of an immersive master carries discrete content or was derived from
// the main layer: a score from 0 to 100 (high means discrete), a verdict and the metrics behind it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "json/json.hpp"

namespace quelt::authenticity {

// Words are written into saved reports: never rename.
enum class AuthenticityVerdict : std::uint8_t { likely_discrete, inconclusive, likely_synthetic };

std::string_view verdict_word(AuthenticityVerdict verdict);

struct AuthenticityReport {
  std::uint8_t score = 0;  // 0 … 100
  AuthenticityVerdict verdict = AuthenticityVerdict::inconclusive;
  float height_coherence = 0.0F;
  float overhead_redundancy = 0.0F;
  float envelope_similarity = 0.0F;
  float comb_term = 0.0F;
  float comb_prominence = 0.0F;
  float comb_delay_ms = 0.0F;
  std::optional<float> object_static_ratio{};  // absent when the probe lists no objects
};

void write_json(json::Writer& w, const AuthenticityReport& report);

}  // namespace quelt::authenticity
