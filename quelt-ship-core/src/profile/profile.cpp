/*
 * Holds the delivery profiles as one compile-time table and answers lookups on it. Each record
 * gathers what a recipient asks for: patterns, required fields, Warn readings, stereo tolerance
 * and DAMF rule, with its lists kept in the named arrays above the table. A ProfileId doubles as
 * the index of its record, which a static_assert checks, and profile_for is the way from id to
 * record. That lookup cannot fail, because an unknown number falls back to distributor_generic;
 * parse_id, which goes from text to id, reports unknown text as an error instead. The word
 * functions supply the fixed strings that plans and messages print.
 */
#include "profile/profile.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "text/debug.hpp"

// The host of the label's online media guide, which the Sony profile cites as its source.
#ifndef QUELT_SONY_GUIDE_HOST
#define QUELT_SONY_GUIDE_HOST "media-guide.example"
#endif

namespace quelt::ship::profile {
namespace {

using R = ProfileRule;
using F = ProfileField;
using W = WarnInterpretation;

// The arrays from here on have different lengths yet feed the same record members, which view them
// and do not own them. They therefore need to stay at namespace scope, where they live as long as
// the program.
constexpr std::array<std::uint8_t, 2> codes_sony = {0, 1};
constexpr std::array<std::uint8_t, 1> codes_other = {0};

// The order counts: required_fields_gate walks the list and reports missing fields in this
// sequence. The product number is absent because the Sony root pattern brackets it as an optional
// part.
constexpr std::array<F, 3> fields_sony = {F::artist, F::product_title, F::track_title};
// Shared by the Dolby and distributor records, whose root patterns use just these two fields. A
// missing track title therefore adds no missing-field blocker under them.
constexpr std::array<F, 2> fields_two = {F::artist, F::product_title};
// Shared by both UMG records. Their root pattern needs the mixer's initials and the delivery date,
// and their file mask adds the title and the studio location, so none of the six can be left out.
constexpr std::array<F, 6> fields_all = {F::artist,         F::product_title,   F::track_title,
                                         F::mixer_initials, F::studio_location, F::delivery_date};

// The item names must equal the check report's names character for character, or the reading is
// not found and the Warn counts as unlisted. Under this list a Warn on "Programme start" yields a
// warning only, while one on "Stereo alignment" also blocks the plan. The doubled braces are
// needed because the outer pair opens std::array and the inner one its built-in array.
constexpr std::array<WarnReading, 2> warn_sony = {{
    {"Programme start", W::expected_by_profile},
    {"Stereo alignment", W::defect_under_profile},
}};
// "Programme start" is not listed here, so a Warn on it neither blocks nor adds a plan warning
// under Dolby; the QC record shows it as raw.
constexpr std::array<WarnReading, 1> warn_dolby = {{
    {"Stereo alignment", W::defect_under_profile},
}};

// From here to the end of the table the texts are fixed texts written into manifests, delivery
// notes and plan warnings: the citations ("docs/…:LINE", sections, remarks in parentheses), notes,
// rule ids, sources and DAMF notes stand exactly as captured from the recipients' documents. They
// are not typos to fix or lines to renumber.
constexpr std::array<std::string_view, 1> notes_dolby = {
    "Delivery specifications can vary by service provider: confirm any additional requirements "
    "with your distributor.",
};
// Neighbouring string literals join into one, and only the commas separate notes. With a comma
// lost, two notes would merge and the declared size of three would leave an empty last element
// without a compile error.
constexpr std::array<std::string_view, 3> notes_umg_atmos = {
    "UMG §2.2: files are delivered as individual tracks inside one master folder and are NOT "
    "zipped or compressed.",
    "§9.5: UMG does not state whether the stereo master is delivered alongside the Atmos asset; "
    "Ship does not emit one. Confirm with the recipient.",
    "§9.8 (Advisory): spaces inside a field are merged (`My Song` -> `MySong`); UMG §3.1 forbids "
    "the space but does not state the replacement.",
};
// The notes speak for the archival record alone; the two UMG records share their naming rules and
// root pattern but not their notes or rule lists.
constexpr std::array<std::string_view, 3> notes_umg_archival = {
    "The archival page names the sub-folders `ADM 48kHz` / `ADM 96kHz` / `DAW` with a space; UMG "
    "servicing §3.1 forbids spaces in folder names. Ship emits the archival page verbatim and "
    "reports the conflict (§9.10) rather than deciding for you.",
    "The archival page carries no filename and no zip clause. The file mask, the character set "
    "and the no-zip rule are carried over from the servicing spec (§9.3 / §9.13) and are "
    "Advisory, not Required. Confirm with the recipient.",
    "`DAW/<per-track>/` is delivered by you: Ship neither builds nor parses DAW session folders.",
};
// The second note agrees with the record's settings: its charset policy is as_is and it has no
// naming rules.
constexpr std::array<std::string_view, 2> notes_distributor = {
    "Follow your distributor's instructions: Amazon Music and TIDAL publish no first-party "
    "packaging specification (SHIP-DELIVERY-PROFILES.md §6 / §9.1), so this tree is a safe "
    "default, not a platform requirement.",
    "Character whitelist [A-Za-z0-9_] is Advisory here: Ship reports unsafe characters and does "
    "NOT rename your files.",
};

// Used as the record's source document. The citations below spell the path out again because a
// string_view constant cannot be joined to a literal such as ":250" the way two literals can, so a
// changed path has to be changed in each of them.
constexpr std::string_view sony_doc = "docs/platform-specs/sony-submission-guidelines.txt";
// These entries state and cite the rules; they do not switch them on. The DAMF rule at 96 kHz, for
// example, takes effect through damf.required_from_hz in the record, and the stereo rule through
// stereo_evidence_required and stereo_tolerance. A change to a rule therefore has to be made in
// both places. The declared size must follow the number of entries: one too many fails to compile,
// one too few leaves an empty rule at the end.
constexpr std::array<R, 10> rules_sony = {{
    {"root-mask", "docs/platform-specs/sony-submission-guidelines.txt:250", false},
    {"admbwf-folder-and-name", "docs/platform-specs/sony-submission-guidelines.txt:273", false},
    {"one-adm-per-track", "docs/platform-specs/sony-submission-guidelines.txt:261", false},
    {"matched-to-stereo", "docs/platform-specs/sony-submission-guidelines.txt:265", true},
    {"damf-trio-required-at-96khz", "docs/platform-specs/sony-submission-guidelines.txt:278",
     false},
    {"dbmd-optional", "docs/platform-specs/sony-submission-guidelines.txt:288", true},
    {"charset-ascii-alnum-underscore", "docs/platform-specs/sony-submission-guidelines.txt:255",
     false},
    {"pascal-case-spaces", "docs/platform-specs/sony-submission-guidelines.txt:256", false},
    {"track-no-zero-padded", "docs/SHIP-DELIVERY-PROFILES.md:117", true},
    {"non-zero-programme-start-expected", "docs/SHIP-DELIVERY-PROFILES.md:42", true},
}};

// The entry about 96 kHz without DAMF does not lead to a block: the Dolby record leaves
// required_from_hz empty, so damf_gate raises no DamfMissing at any sample rate.
constexpr std::array<R, 5> rules_dolby = {{
    {"one-adm-per-track",
     "docs/platform-specs/dolby-atmos-music-master-delivery-spec-2022.07.txt:39", false},
    {"no-leading-silence",
     "docs/platform-specs/dolby-atmos-music-master-delivery-spec-2022.07.txt:14", false},
    {"no-trailing-silence-over-1-frame-non-album",
     "docs/platform-specs/dolby-atmos-music-master-delivery-spec-2022.07.txt:15", true},
    {"damf-warn-at-96khz-without-damf",
     "docs/platform-specs/dolby-atmos-music-master-delivery-spec-2022.07.txt:31", true},
    {"filename-charset-safety-only",
     "docs/platform-specs/dolby-atmos-music-master-delivery-spec-2022.07.txt (no filename rule)",
     true},
}};

// In this list the flag is true exactly for the three entries whose citation calls them an
// inference, and false for the eleven cited to the specification itself. A new entry should keep
// to that split.
constexpr std::array<R, 14> rules_umg_atmos = {{
    {"root-mask", "docs/SHIP-DELIVERY-PROFILES.md:51 (UMG spec v1.0.2 §3.2.1)", false},
    {"single-file-mask", "docs/SHIP-DELIVERY-PROFILES.md:52 (UMG spec v1.0.2 §3.2.2)", false},
    {"album-file-mask", "docs/SHIP-DELIVERY-PROFILES.md:53 (UMG spec v1.0.2 §3.2.3)", false},
    {"resubmission-version-suffix", "docs/SHIP-DELIVERY-PROFILES.md:54 (UMG spec v1.0.2 §3.3)",
     false},
    {"zip-forbidden", "docs/SHIP-DELIVERY-PROFILES.md:55 (UMG spec v1.0.2 §2.2)", false},
    {"flat-root-no-subfolders", "docs/SHIP-DELIVERY-PROFILES.md:55 (UMG spec v1.0.2 §2.2)", false},
    {"charset-ascii-alnum-underscore", "docs/SHIP-DELIVERY-PROFILES.md:24 (UMG spec v1.0.2 §3.1)",
     false},
    {"no-leading-underscore", "docs/SHIP-DELIVERY-PROFILES.md:26 (UMG spec v1.0.2 §3.1)", false},
    {"max-len-120", "docs/SHIP-DELIVERY-PROFILES.md:27 (UMG spec v1.0.2 §3.1)", false},
    {"mixer-initials-and-studio-location-required",
     "docs/SHIP-DELIVERY-PROFILES.md:57 (UMG spec v1.0.2 §3.2.2/§3.2.3 mask)", false},
    {"adm-bwf-required",
     "docs/SHIP-DELIVERY-PROFILES.md:56 (umg-servicing-asset-specifications.txt line 6)", false},
    {"space-merged-inside-field",
     "docs/SHIP-DELIVERY-PROFILES.md:119 (§9.8 inference from the JaneDoe_MySong example)", true},
    {"track-number-two-digits",
     "docs/SHIP-DELIVERY-PROFILES.md:117 (§9.6 inference from the `01` example)", true},
    {"stereo-not-delivered",
     "docs/SHIP-DELIVERY-PROFILES.md:116 (§9.5 inference: no stereo mask in §3.2)", true},
}};

// The flag follows the same split as in the list above: true for the five rules carried over by
// inference from another document, false for the three folder rules. The numeric limit and the
// underscore rule still reach the archival record in full, because it uses the same
// umg_naming_rules as umg_atmos.
constexpr std::array<R, 8> rules_umg_archival = {{
    {"folder-structure-adm-48k-96k-daw",
     "docs/SHIP-DELIVERY-PROFILES.md:67 (umg-archival-delivery-requirements.txt, verbatim)", false},
    {"adm-by-native-sample-rate",
     "docs/SHIP-DELIVERY-PROFILES.md:66 (umg-archival-delivery-requirements.txt, verbatim)", false},
    {"folder-names-contain-a-space-verbatim",
     "docs/SHIP-DELIVERY-PROFILES.md:121 (§9.10 conflict with §3.1, reported not resolved)", false},
    {"file-name-mask-from-servicing-spec",
     "docs/SHIP-DELIVERY-PROFILES.md:114 (§9.3 cross-document inference)", true},
    {"charset-ascii-alnum-underscore",
     "docs/SHIP-DELIVERY-PROFILES.md:114 (§9.3 cross-document inference)", true},
    {"no-leading-underscore", "docs/SHIP-DELIVERY-PROFILES.md:114 (§9.3 cross-document inference)",
     true},
    {"max-len-120", "docs/SHIP-DELIVERY-PROFILES.md:114 (§9.3 cross-document inference)", true},
    {"zip-forbidden", "docs/SHIP-DELIVERY-PROFILES.md:124 (§9.13 cross-document inference)", true},
}};

// The character rule is flagged true here, and its citation calls it advisory. The record still
// names the same charset function as the others, but pairs it with the as_is policy.
constexpr std::array<R, 4> rules_distributor = {{
    {"one-adm-per-track",
     "docs/SHIP-DELIVERY-PROFILES.md:91 (§6 v0 behaviour; content rules restate Apple's Immersive "
     "Audio Source Profile)",
     false},
    {"charset-ascii-alnum-underscore",
     "docs/SHIP-DELIVERY-PROFILES.md:91 (§6 v0 behaviour: whitelist, advisory only)", true},
    {"no-platform-name-in-tree", "docs/SHIP-DELIVERY-PROFILES.md:91 (§6 v0 behaviour)", false},
    {"no-first-party-packaging-spec",
     "docs/SHIP-DELIVERY-PROFILES.md:88 (§6: Amazon Music and TIDAL publish no first-party "
     "delivery spec)",
     true},
}};

constexpr std::string_view umg_naming_description =
    "UMG §3.2 single-track mask: ArtistName_Title_AtmosMix_MixerInitials_StudioLocation.wav; "
    "album mask: ArtistName_TrackNumber_Title_AtmosMix_MixerInitials_StudioLocation.wav (re-mix "
    "append _v2).";
// Both UMG records take this one value, so an edit changes the servicing and the archival profile
// together. The description is the text that goes with the rules and has to be kept in step with
// the limits by hand.
constexpr NamingRules umg_naming_rules{
    .max_len = 120, .description = umg_naming_description, .no_leading_underscore = true};

// Each placeholder names a field listed in fields_all, so a plan that passes the required-fields
// gate has a value for every part of the root name.
constexpr std::string_view umg_root_pattern =
    "{artist}_{product_title}_{mixer_initials}_{delivery_date}";
// The empty folder is what turns DAMF placement off: damf_gate returns at once and adds the note
// if the user supplied a DAMF folder. A rate in required_from_hz would have no effect while the
// folder is empty.
constexpr DamfRule distributor_damf{
    .folder = {},
    .required_from_hz = std::nullopt,
    .not_placed_note = "profile states no DAMF placement; DAMF not shipped"};
// Behaves like the distributor rule and differs only in the note, which gives the UMG reason for
// leaving the set out.
constexpr DamfRule umg_damf{
    .folder = {},
    .required_from_hz = std::nullopt,
    .not_placed_note =
        "profile states no DAMF placement (UMG §2.2 forbids sub-folders); DAMF not shipped"};

// Records must stand in the order of the ProfileId values, since lookups use the id as an index. A
// new profile needs an enumerator and a record at the same position, and the array size raised.
// Members that depend on each other should be edited together: required_fields with root_pattern,
// and stereo_tolerance with stereo_evidence_required, because an empty tolerance is harmless only
// while evidence is not required. In damf, a non-empty folder makes damf_gate search for and pair
// a set, as under Sony and Dolby.
constexpr std::array<Profile, 5> table = {{
    {
        .id = ProfileId::sony_music_atmos,
        .id_text = "sony-music-atmos",
        .version = "0.2",
        .title = "Sony Music · Atmos ADM BWF + DAMF",
        .mask = "{Artist}_{ProductName}[_{ProductNumber}]_Atmos",
        .root_pattern = "{artist}_{product_title}[_{product_number}]_Atmos",
        .rules = rules_sony,
        .warn_interpretations = warn_sony,
        .codes = codes_sony,
        .source_document = sony_doc,
        .source_version = QUELT_SONY_GUIDE_HOST " (Wayback 2025-10-03 snapshot)",
        .required_fields = fields_sony,
        .notes = {},
        .qc_spec_id = "sony-music",
        .charset = ascii_alnum_underscore,
        .charset_policy = CharsetPolicy::pascal_case,
        .naming =
            NamingRules{.max_len = std::nullopt,
                        .description = "Sony §5.2.2 root folder mask: "
                                       "Artist_ProductName_ProductNumber_Atmos (CamelCase replaces "
                                       "spaces); §5.2.3.1.1 ADM BWF name: "
                                       "TrackNo_TrackTitle_ADMBWF.wav.",
                        .no_leading_underscore = false},
        .folder_layout = FolderLayout::adm_bwf_folder,
        .zip_policy = ZipPolicy::allowed,
        .umg_naming = false,
        .stereo_evidence_required = true,
        .stereo_tolerance = {.max_offset_ms = 50.0, .min_peak_correlation = 0.5},
        .damf = {.folder = "DAMF", .required_from_hz = 96000, .not_placed_note = {}},
    },
    {
        .id = ProfileId::dolby_generic,
        .id_text = "dolby-generic",
        .version = "0.2",
        .title = "Dolby · generic Atmos ADM BWF",
        .mask = "DolbyAtmos/{Artist}-{ProductTitle}",
        .root_pattern = "DolbyAtmos/{artist}-{product_title}",
        .rules = rules_dolby,
        .warn_interpretations = warn_dolby,
        .codes = codes_other,
        .source_document = "docs/platform-specs/dolby-atmos-music-master-delivery-spec-2022.07.txt",
        .source_version = "Version 2022.07",
        .required_fields = fields_two,
        .notes = notes_dolby,
        .qc_spec_id = "apple-music",
        .charset = ascii_alnum_underscore,
        .charset_policy = CharsetPolicy::as_is,
        .naming = std::nullopt,
        .folder_layout = FolderLayout::adm_bwf_folder,
        .zip_policy = ZipPolicy::allowed,
        .umg_naming = false,
        .stereo_evidence_required = true,
        .stereo_tolerance = {.max_offset_ms = 0.0, .min_peak_correlation = 0.5},
        .damf = {.folder = "DAMF", .required_from_hz = std::nullopt, .not_placed_note = {}},
    },
    {
        .id = ProfileId::umg_atmos,
        .id_text = "umg-atmos",
        .version = "0.2",
        .title = "UMG · Dolby Atmos Audio Servicing",
        .mask = "{ArtistName}_{ProjectTitle}_{MixerInitials}_{YYYYMMDD}",
        .root_pattern = umg_root_pattern,
        .rules = rules_umg_atmos,
        .warn_interpretations = {},
        .codes = codes_other,
        .source_document = "UMG_Audio_Servicing_Asset_Specification.pdf (indexed in "
                           "docs/SHIP-DELIVERY-PROFILES.md §3)",
        .source_version = "v1.0.2 (2024-06-24)",
        .required_fields = fields_all,
        .notes = notes_umg_atmos,
        .qc_spec_id = "umg-atmos",
        .charset = ascii_alnum_underscore,
        .charset_policy = CharsetPolicy::delete_spaces,
        .naming = umg_naming_rules,
        .folder_layout = FolderLayout::flat,
        .zip_policy = ZipPolicy::forbidden,
        .umg_naming = true,
        .stereo_evidence_required = false,
        .stereo_tolerance = {},
        .damf = umg_damf,
    },
    {
        .id = ProfileId::umg_archival,
        .id_text = "umg-archival",
        .version = "0.2",
        .title = "UMG · archival delivery",
        .mask = "{ArtistName}_{ProjectTitle}_{MixerInitials}_{YYYYMMDD}",
        .root_pattern = umg_root_pattern,
        .rules = rules_umg_archival,
        .warn_interpretations = {},
        .codes = codes_other,
        .source_document = "umg-archival-delivery-requirements.txt (indexed in "
                           "docs/SHIP-DELIVERY-PROFILES.md §4)",
        .source_version = "captured 2026-07-17, re-verified 2026-09-02",
        .required_fields = fields_all,
        .notes = notes_umg_archival,
        .qc_spec_id = "umg-atmos",
        .charset = ascii_alnum_underscore,
        .charset_policy = CharsetPolicy::delete_spaces,
        .naming = umg_naming_rules,
        .folder_layout = FolderLayout::by_sample_rate,
        .zip_policy = ZipPolicy::forbidden,
        .umg_naming = true,
        .stereo_evidence_required = false,
        .stereo_tolerance = {},
        .damf = umg_damf,
    },
    {
        .id = ProfileId::distributor_generic,
        .id_text = "distributor-generic",
        .version = "0.2",
        .title = "Distributor generic · no first-party packaging spec",
        .mask = "{Artist}_{ProductTitle}",
        .root_pattern = "{artist}_{product_title}",
        .rules = rules_distributor,
        .warn_interpretations = {},
        .codes = codes_other,
        .source_document = "docs/SHIP-DELIVERY-PROFILES.md §6",
        .source_version = "online research 2026-09-02 (no first-party spec found)",
        .required_fields = fields_two,
        .notes = notes_distributor,
        .qc_spec_id = "apple-music",
        .charset = ascii_alnum_underscore,
        .charset_policy = CharsetPolicy::as_is,
        .naming = std::nullopt,
        .folder_layout = FolderLayout::adm_bwf_folder,
        .zip_policy = ZipPolicy::allowed,
        .umg_naming = false,
        .stereo_evidence_required = false,
        .stereo_tolerance = {},
        .damf = distributor_damf,
    },
}};

// The table is indexed by id, and an id's text is its record's.
constexpr bool ids_are_indices() {
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Two slips are caught: a record out of place, and a record whose id_text was left out, which
    // designated initialisers would otherwise accept. An enumerator added without a record is not
    // noticed here; index_of sends it to the fallback.
    if (static_cast<std::size_t>(table[i].id) != i || table[i].id_text.empty()) return false;
  }
  return true;
}
// Stops the build on a misplaced record, so that a lookup cannot quietly return another
// recipient's rules.
static_assert(ids_are_indices());

std::size_t index_of(ProfileId id) {
  const auto n = static_cast<std::size_t>(id);
  // Keeps the index inside the table for numbers that name no record. With five records, 7 is out
  // of range and becomes distributor_generic, whose index is 4; a negative value would turn into a
  // huge unsigned number and take the same path.
  return n < table.size() ? n : static_cast<std::size_t>(ProfileId::distributor_generic);
}

}  // namespace

std::string_view id_text(ProfileId id) {
  // Goes through the fallback too, so an id without a record reads "distributor-generic" and
  // cannot be recognised as unknown by its text.
  return profile_for(id).id_text;
}

std::string UnknownProfile::message() const {
  std::vector<std::string_view> ids;
  // The list comes from the table itself, so a new profile appears in the message without an edit
  // here. The views refer to the static table and stay valid while the text is formatted.
  for (const auto& record : table)
    ids.push_back(record.id_text);
  // The word text stands for two things in this line: before the double colon it can only be the
  // namespace, and as the argument it is the member holding the rejected input.
  return fmt::format("unknown profile id {} (available: {})", text::debug_quote(text),
                     fmt::join(ids, " | "));
}

// The comparison is exact and case-sensitive, with no trimming: "sony-music-atmos" is found,
// "Sony-Music-Atmos" is not.
std::expected<ProfileId, UnknownProfile> parse_id(std::string_view text) {
  for (const auto& record : table) {
    if (record.id_text == text) return record.id;
  }
  // The error carries its own copy of the input, so the message can still be built after the
  // caller's buffer is gone.
  return std::unexpected(UnknownProfile{.text = std::string(text)});
}

// The words use hyphens where the enumerators use underscores, because blocker_text prints them as
// options after two dashes.
std::string_view field_word(ProfileField field) {
  switch (field) {
    case ProfileField::artist:
      return "artist";
    case ProfileField::product_title:
      return "product-title";
    case ProfileField::track_title:
      return "track-title";
    case ProfileField::mixer_initials:
      return "mixer-initials";
    case ProfileField::studio_location:
      return "studio-location";
    case ProfileField::delivery_date:
      return "delivery-date";
  }
  // Reached only by a number outside the enumeration; the return keeps the function defined for
  // it.
  return "artist";
}

std::string_view zip_policy_text(ZipPolicy policy) {
  // Anything other than forbidden reads as "Allowed", so a third policy would need its own branch.
  // Unlike the other words here, these two begin with a capital.
  return policy == ZipPolicy::forbidden ? "Forbidden" : "Allowed";
}

std::string_view interpretation_word(WarnInterpretation interpretation) {
  switch (interpretation) {
    case WarnInterpretation::expected_by_profile:
      return "expected-by-profile";
    case WarnInterpretation::defect_under_profile:
      return "defect-under-profile";
    case WarnInterpretation::raw:
      // Besides a reading listed as raw, this word covers items the profile does not list, since
      // the planner's QC record substitutes raw for them.
      return "raw";
  }
  return "raw";
}

std::span<const Profile> profiles() {
  // The span views the static table, so it stays valid for the whole run, and its positions equal
  // the numeric ids.
  return table;
}

const Profile& profile_for(ProfileId id) {
  // Returns a reference to a constant with static lifetime, so callers may keep it without copying
  // the record.
  return table[index_of(id)];
}

bool ascii_alnum_underscore(char32_t c) {
  // The ranges are written out so that the answer covers ASCII alone and does not vary with the
  // locale, as the standard isalnum may; that function is also undefined for most char32_t values.
  // U'é' (0xE9) and U'-' are both refused, U'_' is accepted.
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') ||
         c == U'_';
}

}  // namespace quelt::ship::profile
