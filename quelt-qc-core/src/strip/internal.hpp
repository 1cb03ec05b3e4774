// Pieces shared by the files of the strip module; only files in src/strip/ include this.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "strip/strip.hpp"
#include "wav/wav.hpp"

namespace quelt::strip::detail {

// The four format kinds of the index.
bool is_format_tag(std::string_view tag);

// The `axml` text and `chna` entries of a master, read as the gain model reads them: "missing
// axml" or "missing chna" when the chunk table lacks one, else the errors of reading and of
// `parse_chna`.
struct AdmMetadata {
  std::string axml{};
  std::vector<ChnaEntry> chna{};
};
std::expected<AdmMetadata, Error> read_adm_metadata(const std::filesystem::path& path,
                                                    const wav::WavInfo& info);

// The model of `track_gain_model` from what the two scans found in the same text.
std::expected<GainModel, Error> gain_model_of(const AdmMetadata& metadata, const AxmlScan& scan,
                                              const GainScan& gains);

}  // namespace quelt::strip::detail
