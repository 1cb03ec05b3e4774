// The names of a delivery: the root folder a profile's mask prescribes, the master's file name
// and folder under it, and the check of that name against the profile's naming rules. Names are
// built only from normalised fields ([A-Za-z0-9_] under every profile) and fixed parts, so no
// separator or ".." can come from user input.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "profile/profile.hpp"

namespace quelt::ship::naming {

// The normalised texts and numbers the names are made of. Absent optional fields are empty.
struct NameInputs {
  std::string_view artist{};
  std::string_view product_title{};
  std::string_view track_title{};
  std::optional<std::string_view> product_number{};
  std::optional<std::string_view> mixer_initials{};
  std::optional<std::string_view> studio_location{};
  std::optional<std::string_view> delivery_date{};
  std::uint32_t track_no = 0;
  std::optional<std::uint32_t> resubmission{};
};

// The delivery root, relative: the profile's root pattern filled with the inputs, such as
// "{A}_{P}[_{PN}]_Atmos" (Sony) or "DolbyAtmos/{A}-{P}" (Dolby).
std::string build_root_path(const profile::Profile& profile, const NameInputs& inputs);

// The track number zero-padded to at least two digits: 1 gives "01", 123 gives "123".
std::string track_number_text(std::uint32_t track_no);
// The normalised track title trimmed of white space, or "Untitled" when nothing is left.
std::string title_text(std::string_view track_title);
// "_v{n}" for a resubmission of 2 or more, else "".
std::string version_suffix(std::optional<std::uint32_t> resubmission);

// The master's file name: "{NN}_{T}_ADMBWF{v}.wav", or with UMG file names
// "{A}_{NN}_{T}_AtmosMix_{MI}_{SL}{v}.wav" ("{A}_{T}_AtmosMix_{MI}_{SL}{v}.wav" for track 0).
std::string master_file_name(const profile::Profile& profile, const NameInputs& inputs);

// The master's destination under the delivery folder: root/ADMBWF/name, root/name, or
// root/"ADM 48kHz" (below 96000 Hz) or root/"ADM 96kHz", then the name.
std::filesystem::path master_dest(const profile::Profile& profile,
                                  const std::filesystem::path& root, const std::string& file_name,
                                  std::uint32_t sample_rate);

inline constexpr std::string_view rule_leading_underscore =
    "file name must not begin with an underscore";
inline constexpr std::string_view rule_too_long = "file name length exceeds the profile maximum";

struct NamingViolation {
  std::string name{};
  std::string rule{};  // one of the two rule texts above

  bool operator==(const NamingViolation&) const = default;
};

// At most one violation of the profile's naming rules by a file name: the leading underscore
// first, then the length in characters (".wav" included).
std::optional<NamingViolation> check_file_name(const profile::Profile& profile,
                                               std::string_view name);

}  // namespace quelt::ship::naming
