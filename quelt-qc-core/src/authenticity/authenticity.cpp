#include "authenticity/authenticity.hpp"

#include <array>

namespace quelt::authenticity {

std::string_view verdict_word(AuthenticityVerdict verdict) {
  constexpr std::array<std::string_view, 3> words = {"likely-discrete", "inconclusive",
                                                     "likely-synthetic"};
  return words.at(static_cast<std::size_t>(verdict));
}

void write_json(json::Writer& w, const AuthenticityReport& report) {
  w.begin_object()
      .field("score", static_cast<unsigned>(report.score))
      .field("verdict", verdict_word(report.verdict))
      .field("height_coherence", report.height_coherence)
      .field("overhead_redundancy", report.overhead_redundancy)
      .field("envelope_similarity", report.envelope_similarity)
      .field("comb_term", report.comb_term)
      .field("comb_prominence", report.comb_prominence)
      .field("comb_delay_ms", report.comb_delay_ms)
      .field("object_static_ratio", report.object_static_ratio)
      .end_object();
}

}  // namespace quelt::authenticity
