// A cancel hook for the delivery tests: remembers every checkpoint it is asked at and answers
// stop at the n-th time a chosen stage is reached.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors/errors.hpp"

namespace quelt::test {

class RecordingControl : public ship::errors::ShipControl {
 public:
  struct Seen {
    ship::errors::ShipStage stage;
    std::filesystem::path path;
    bool operator==(const Seen&) const = default;
  };

  RecordingControl() = default;
  // Stops at the `nth` (1-based) checkpoint of `stage`.
  RecordingControl(ship::errors::ShipStage stage, std::size_t nth)
      : stop_at_(std::pair(stage, nth)) {}

  bool check(ship::errors::ShipStage stage, const std::filesystem::path& path) override {
    seen.push_back({stage, path});
    if (!stop_at_ || stop_at_->first != stage) return false;
    return ++reached_ == stop_at_->second;
  }

  // The checkpoints as "stage path" lines, for comparing whole sequences.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& s : seen)
      out.push_back(std::string(ship::errors::stage_text(s.stage)) + " " + s.path.string());
    return out;
  }

  std::vector<Seen> seen;

 private:
  std::optional<std::pair<ship::errors::ShipStage, std::size_t>> stop_at_;
  std::size_t reached_ = 0;
};

}  // namespace quelt::test
