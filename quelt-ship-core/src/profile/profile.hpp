// The five compiled-in delivery profiles: what a recipient expects of a delivery (QC spec,
// required fields, character rules, folder layout, naming limits, stereo evidence, how QC
// warnings are read) and the rules, notes and documents the delivery note cites.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quelt::ship::profile {

// The numbers are stored in plans; the words are the ids the front end and manifests use. The
// enumerators only name the profiles code refers to: a new profile is one row of the table, its
// `id` the next index (`ProfileId{5}`), and every lookup, word and list reads the table.
enum class ProfileId : std::uint8_t {
  sony_music_atmos = 0,
  dolby_generic = 1,
  umg_atmos = 2,
  umg_archival = 3,
  distributor_generic = 4,
};

// "sony-music-atmos", "dolby-generic", "umg-atmos", "umg-archival", "distributor-generic"; an
// out-of-range byte prints as the record it looks up, "distributor-generic".
std::string_view id_text(ProfileId id);

// The refused text of a profile id.
struct UnknownProfile {
  std::string text{};

  // "unknown profile id {} (available: {})": the text debug-quoted, then the five ids joined
  // by " | ".
  std::string message() const;
};

// Exactly one of the five ids: case counts, nothing is trimmed, "" is refused.
std::expected<ProfileId, UnknownProfile> parse_id(std::string_view text);

// A delivery field a profile may require. The words name the fields towards the front end.
enum class ProfileField : std::uint8_t {
  artist = 0,
  product_title = 1,
  track_title = 2,
  mixer_initials = 3,
  studio_location = 4,
  delivery_date = 5,
};
// "artist", "product-title", "track-title", "mixer-initials", "studio-location", "delivery-date".
std::string_view field_word(ProfileField field);

// How white space and word starts are treated before the character filter.
enum class CharsetPolicy : std::uint8_t { pascal_case = 0, delete_spaces = 1, as_is = 2 };
// Where the master goes under the delivery root.
enum class FolderLayout : std::uint8_t { adm_bwf_folder = 0, flat = 1, by_sample_rate = 2 };
enum class ZipPolicy : std::uint8_t { forbidden = 0, allowed = 1 };
// "Forbidden" or "Allowed", as the delivery note prints it.
std::string_view zip_policy_text(ZipPolicy policy);

// How a QC check item that ends in Warn is read under a profile. Written into manifests.
enum class WarnInterpretation : std::uint8_t {
  expected_by_profile = 0,
  defect_under_profile = 1,
  raw = 2,  // the profile says nothing about the item
};
// "expected-by-profile", "defect-under-profile", "raw".
std::string_view interpretation_word(WarnInterpretation interpretation);

struct ProfileRule {
  std::string_view id{};        // kebab-case
  std::string_view citation{};  // a document and line or section
  bool advisory = false;        // inferred or carried over, not stated by the recipient
};

struct WarnReading {
  std::string_view check_item{};  // the exact name of a QC check item
  WarnInterpretation interpretation = WarnInterpretation::raw;
};

struct NamingRules {
  std::optional<std::size_t> max_len{};  // in characters, ".wav" included
  std::string_view description{};
  bool no_leading_underscore = false;
};

// Which characters may stay in a normalised field.
using CharsetPredicate = bool (*)(char32_t c);

// How far the sync measured against the stereo reference may stray.
struct StereoTolerance {
  double max_offset_ms = 50.0;        // a larger |offset| is out of tolerance; the limit passes
  double min_peak_correlation = 0.5;  // a smaller correlation is out of tolerance
};

// Whether the master's DAMF set is delivered beside it, where, and when it must be there.
struct DamfRule {
  // Under the delivery root: the set goes into "{folder}/{NN}_{Title}/". Empty when the profile
  // places no DAMF; a DAMF folder given to such a profile is not shipped.
  std::string_view folder{};
  // Without a DAMF set, a master at this sample rate or above is blocked.
  std::optional<std::uint32_t> required_from_hz{};
  // The plan's warning when a DAMF folder is given to a profile that places none.
  std::string_view not_placed_note{};
};

// A read-only record of static data: everything the plan, naming, normalisation and the
// delivery note know of a profile is a field here, so a profile is one record of the table.
struct Profile {
  ProfileId id = ProfileId::distributor_generic;
  std::string_view id_text{};  // the id as the front end and manifests spell it
  std::string_view version{};
  std::string_view title{};
  std::string_view mask{};  // the root mask as documented; the root is built from root_pattern
  // The delivery root, relative: "{field}" is the normalised field's text (artist,
  // product_title, product_number, mixer_initials, studio_location, delivery_date; the last
  // three trimmed), a '/' starts a sub-folder, and a part in "[...]" is left out when every
  // field in it is empty or absent.
  std::string_view root_pattern{};
  std::span<const ProfileRule> rules{};
  std::span<const WarnReading> warn_interpretations{};
  std::span<const std::uint8_t> codes{};
  std::string_view source_document{};
  std::string_view source_version{};
  std::span<const ProfileField> required_fields{};
  std::span<const std::string_view> notes{};
  std::string_view qc_spec_id{};
  CharsetPredicate charset = nullptr;
  CharsetPolicy charset_policy = CharsetPolicy::as_is;
  std::optional<NamingRules> naming{};
  FolderLayout folder_layout = FolderLayout::adm_bwf_folder;
  ZipPolicy zip_policy = ZipPolicy::allowed;
  bool umg_naming = false;
  bool stereo_evidence_required = false;
  StereoTolerance stereo_tolerance{};  // read only when stereo evidence is required
  DamfRule damf{};
};

// The five records in id order.
std::span<const Profile> profiles();

// The record of an id; a byte past the table gives the distributor-generic record, so a stored
// id that is out of range never fails.
const Profile& profile_for(ProfileId id);

// True exactly for A-Z, a-z, 0-9 and '_'.
bool ascii_alnum_underscore(char32_t c);

}  // namespace quelt::ship::profile
