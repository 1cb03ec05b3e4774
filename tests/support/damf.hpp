// DAMF fixtures: an ADM BWF master whose programme starts at a given time, and a DAMF set beside
// it (the `.atmos` master text with its "fps:", "offset:" and pointer lines, and the
// `.atmos.audio`, `.atmos.metadata` and `.atmos.dbmd` siblings), written into a test folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/wave_builder.hpp"

namespace quelt::test {

// A small RIFF WAVE master: fmt, a little PCM and an `axml` chunk with one bed channel whose
// audioProgramme starts at `start` (ADM time text such as "00:00:10.50000"; none writes no
// start attribute).
Bytes adm_master(std::optional<std::string> start, std::uint32_t sample_rate = 48000);

// The text of a `.atmos` master as the authoring tools lay it out: a version line, then one
// presentation with its "metadata:" and "audio:" pointers naming `{stem}.atmos.metadata` and
// `{stem}.atmos.audio`, its "offset:" (left out when none) and "fps:".
std::string atmos_text(std::string_view stem, std::optional<std::string> offset,
                       std::string_view fps = "24");

struct DamfSet {
  const char* offset = "10.5";  // the "offset:" value; nullptr writes no offset line
  bool audio = true;
  bool metadata = true;
  bool dbmd = true;
};

// Writes `{stem}.atmos` and the siblings the set asks for into `folder`; returns the path of
// the `.atmos` file.
std::filesystem::path write_damf_set(const std::filesystem::path& folder, std::string_view stem,
                                     const DamfSet& set = {});

}  // namespace quelt::test
