#include "naming/naming.hpp"

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace quelt::naming {
namespace {

std::string_view trimmed(std::optional<std::string_view> text) {
  return text ? text::trim(*text) : std::string_view();
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count)
    at += text::decode_char(text, at).len;
  return count;
}

}  // namespace

std::string build_root_path(profile::ProfileId profile, const NameInputs& inputs) {
  switch (profile::profile_for(profile).id) {
    case profile::ProfileId::sony_music_atmos: {
      std::string root = fmt::format("{}_{}", inputs.artist, inputs.product_title);
      if (inputs.product_number && !inputs.product_number->empty()) {
        root += '_';
        root += *inputs.product_number;
      }
      return root + "_Atmos";
    }
    case profile::ProfileId::dolby_generic:
      return fmt::format("DolbyAtmos/{}-{}", inputs.artist, inputs.product_title);
    case profile::ProfileId::umg_atmos:
    case profile::ProfileId::umg_archival:
      return fmt::format("{}_{}_{}_{}", inputs.artist, inputs.product_title,
                         trimmed(inputs.mixer_initials), trimmed(inputs.delivery_date));
    case profile::ProfileId::distributor_generic:
      break;
  }
  return fmt::format("{}_{}", inputs.artist, inputs.product_title);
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

std::string master_file_name(profile::ProfileId profile, const NameInputs& inputs) {
  const std::string track = track_number_text(inputs.track_no);
  const std::string title = title_text(inputs.track_title);
  const std::string suffix = version_suffix(inputs.resubmission);
  if (!profile::profile_for(profile).umg_naming) {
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

std::filesystem::path master_dest(profile::ProfileId profile, const std::filesystem::path& root,
                                  const std::string& file_name, std::uint32_t sample_rate) {
  switch (profile::profile_for(profile).folder_layout) {
    case profile::FolderLayout::adm_bwf_folder:
      return root / "ADMBWF" / file_name;
    case profile::FolderLayout::flat:
      return root / file_name;
    case profile::FolderLayout::by_sample_rate:
      return root / (sample_rate < 96000 ? "ADM 48kHz" : "ADM 96kHz") / file_name;
  }
  return root / file_name;
}

std::optional<NamingViolation> check_file_name(profile::ProfileId profile, std::string_view name) {
  const auto& rules = profile::profile_for(profile).naming;
  if (!rules) return std::nullopt;
  if (rules->no_leading_underscore && name.starts_with('_')) {
    return NamingViolation{.name = std::string(name), .rule = std::string(rule_leading_underscore)};
  }
  if (rules->max_len && char_count(name) > *rules->max_len) {
    return NamingViolation{.name = std::string(name), .rule = std::string(rule_too_long)};
  }
  return std::nullopt;
}

}  // namespace quelt::naming
