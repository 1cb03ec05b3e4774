/*
 * Builds the relative root folder, the master's file name and its destination from a profile and
 * the fields of one delivery, and checks a file name against the profile's rules. The small text
 * functions for track, title and version supply the parts that master_file_name joins. Building
 * never checks: a caller has to pass the finished name to check_file_name itself.
 */
#include "naming/naming.hpp"

#include <fmt/format.h>

#include "error/error.hpp"
#include "text/utf8.hpp"

namespace quelt::ship::naming {
namespace {

// An absent field and one of white space only both give empty text. The result is a view into the
// caller's text and must not outlive it.
std::string_view trimmed(std::optional<std::string_view> text) {
  return text ? text::trim(*text) : std::string_view();
}

// Steps by each decoded character's length, so "é", two bytes in UTF-8, counts as one.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count)
    at += text::decode_char(text, at).len;
  return count;
}

// The text a root pattern's "{field}" stands for.
std::string_view field_text(std::string_view field, const NameInputs& inputs) {
  if (field == "artist") return inputs.artist;
  if (field == "product_title") return inputs.product_title;
  if (field == "product_number") return inputs.product_number.value_or(std::string_view());
  if (field == "mixer_initials") return trimmed(inputs.mixer_initials);
  if (field == "studio_location") return trimmed(inputs.studio_location);
  if (field == "delivery_date") return trimmed(inputs.delivery_date);
  // Patterns come from the profile and not from the user, so an unknown name is a program error.
  internal_error(fmt::format("root pattern names an unknown field '{}'", field));
}

}  // namespace

// Copies the pattern and fills its fields, holding back a bracketed part until its end shows
// whether a field in it had text. With artist A, title P and the pattern
// "{artist}_{product_title}[_{product_number}]", number 7 gives "A_P_7" and no number gives "A_P",
// without a stray underscore.
std::string build_root_path(const profile::Profile& profile, const NameInputs& inputs) {
  const std::string_view pattern = profile.root_pattern;
  std::string root;
  std::string optional_part;  // the "[...]" being read
  bool in_optional = false;
  bool has_field_text = false;
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    std::string& out = in_optional ? optional_part : root;
    const char c = pattern[at];
    if (c == '[') {
      in_optional = true;
      optional_part.clear();
      // Fields before the bracket have set this too, and must not count for the optional part.
      has_field_text = false;
    } else if (c == ']') {
      if (has_field_text) root += optional_part;
      in_optional = false;
    } else if (const auto end = pattern.find('}', at); c == '{' && end != std::string_view::npos) {
      const std::string_view text = field_text(pattern.substr(at + 1, end - at - 1), inputs);
      out += text;
      has_field_text = has_field_text || !text.empty();
      // Leaves `at` on the closing brace, which the loop's increment then passes.
      at = end;
    } else {
      out += c;
    }
  }
  return root;
}

std::string track_number_text(std::uint32_t track_no) {
  return fmt::format("{:02}", track_no);
}

std::string title_text(std::string_view track_title) {
  const std::string_view title = text::trim(track_title);
  return title.empty() ? std::string("Untitled") : std::string(title);
}

std::string version_suffix(std::optional<std::uint32_t> resubmission) {
  if (!resubmission || *resubmission < 2) return {};
  return fmt::format("_v{}", *resubmission);
}

// For example track 3, title "Song" and resubmission 2 give "03_Song_ADMBWF_v2.wav" without UMG
// naming.
std::string master_file_name(const profile::Profile& profile, const NameInputs& inputs) {
  const std::string track = track_number_text(inputs.track_no);
  const std::string title = title_text(inputs.track_title);
  const std::string suffix = version_suffix(inputs.resubmission);
  if (!profile.umg_naming) {
    return fmt::format("{}_{}_ADMBWF{}.wav", track, title, suffix);
  }
  const std::string_view initials = trimmed(inputs.mixer_initials);
  const std::string_view location = trimmed(inputs.studio_location);
  if (inputs.track_no == 0) {
    return fmt::format("{}_{}_AtmosMix_{}_{}{}.wav", inputs.artist, title, initials, location,
                       suffix);
  }
  return fmt::format("{}_{}_{}_AtmosMix_{}_{}{}.wav", inputs.artist, track, title, initials,
                     location, suffix);
}

std::filesystem::path master_dest(const profile::Profile& profile,
                                  const std::filesystem::path& root, const std::string& file_name,
                                  std::uint32_t sample_rate) {
  switch (profile.folder_layout) {
    case profile::FolderLayout::adm_bwf_folder:
      return root / "ADMBWF" / file_name;
    case profile::FolderLayout::flat:
      return root / file_name;
    case profile::FolderLayout::by_sample_rate:
      // The limit itself belongs to the upper folder: 48000 goes to "ADM 48kHz", 96000 to "ADM
      // 96kHz".
      return root / (sample_rate < 96000 ? "ADM 48kHz" : "ADM 96kHz") / file_name;
  }
  return root / file_name;
}

std::optional<NamingViolation> check_file_name(const profile::Profile& profile,
                                               std::string_view name) {
  const auto& rules = profile.naming;
  if (!rules) return std::nullopt;
  if (rules->no_leading_underscore && name.starts_with('_')) {
    return NamingViolation{.name = std::string(name), .rule = std::string(rule_leading_underscore)};
  }
  // A name of exactly the maximum length passes, and a profile without a maximum accepts any
  // length.
  if (rules->max_len && char_count(name) > *rules->max_len) {
    return NamingViolation{.name = std::string(name), .rule = std::string(rule_too_long)};
  }
  return std::nullopt;
}

}  // namespace quelt::ship::naming
