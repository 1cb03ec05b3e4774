// The album folder: which files take part, what each one is, and which Atmos master goes with
// which stereo master. Only headers are read.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "album/album.hpp"
#include "batch/batch.hpp"
#include "paths/paths.hpp"
#include "text/debug.hpp"
#include "text/utf8.hpp"
#include "wav/wav.hpp"

namespace quelt::album {
namespace {

namespace fs = std::filesystem;

std::string utf8_or_empty(std::optional<std::string> text) {
  if (!text || !text::validate_utf8(*text)) return {};
  return std::move(*text);
}

// The name a skipped file or subfolder is listed by: its display form, so that a name that is
// not UTF-8 still stands beside its reason (with U+FFFD where its bytes are not text).
std::string skipped_name(const fs::path& path) {
  return text::decode_lossy(paths::file_name(path).value_or(std::string()));
}

AlbumFile album_file(const fs::path& path) {
  return AlbumFile{.path = path,
                   .name = utf8_or_empty(paths::file_name(path)),
                   .stem = utf8_or_empty(paths::file_stem(path))};
}

// The subfolders the scan also searches, in byte order: folders (links followed) whose name
// does not start with a dot; a name that is not UTF-8 does not count as starting with one.
std::expected<std::vector<fs::path>, Error> subfolders(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return std::unexpected(Error::from_errno(ec.value()));
  std::vector<fs::path> found;
  // A read error of the listing itself ends it: there is no later entry to go on with.
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) break;
    const auto& entry = *entries;
    std::error_code type_ec;
    if (!entry.is_directory(type_ec) || type_ec) continue;
    const std::string name = entry.path().filename().native();
    if (name.starts_with('.') && text::validate_utf8(name)) continue;
    found.push_back(entry.path());
  }
  paths::sort_by_bytes(found);
  return found;
}

bool is_album_extension(const fs::path& path) {
  static constexpr std::array<std::string_view, 3> accepted = {"wav", "bwf", "w64"};
  const auto extension = paths::lower_extension(path);
  return extension && std::ranges::find(accepted, *extension) != accepted.end();
}

// The files (indices into the Atmos and the stereo list) gathered under one key, a track number
// or a pairing key, each side in list order.
struct Members {
  std::vector<std::size_t> atmos{};
  std::vector<std::size_t> stereo{};
};
template <typename Key>
struct Group {
  Key key;
  Members members{};
};

// The group of `key`, added at the end when it is new: groups keep the order in which their
// keys were first met. An album has a few dozen files, so a linear search will do.
template <typename Key>
Group<Key>& group_of(std::vector<Group<Key>>& groups, const Key& key) {
  const auto found = std::ranges::find(groups, key, &Group<Key>::key);
  if (found != groups.end()) return *found;
  return groups.emplace_back(Group<Key>{.key = key});
}

}  // namespace

std::optional<std::uint32_t> track_number_of(std::string_view stem) {
  const std::string_view rest = text::trim_start(stem);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
    ++digits;
  if (digits == 0 || digits > 3) return std::nullopt;
  std::uint32_t number = 0;
  for (std::size_t i = 0; i < digits; ++i)
    number = number * 10 + static_cast<std::uint32_t>(rest[i] - '0');
  return number;
}

std::string pairing_key(std::string_view stem) {
  std::string lower;
  // The root locale: full case mapping with no language's special rules.
  icu::UnicodeString::fromUTF8(
      icu::StringPiece(stem.data(), static_cast<std::int32_t>(stem.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lower);

  // Layout names go wherever they occur, even inside a longer number ("12.05" holds "2.0").
  for (const std::string_view layout : {"7.1.4", "7.1.2", "2.0"}) {
    for (auto at = lower.find(layout); at != std::string::npos; at = lower.find(layout, at + 1))
      lower.replace(at, layout.size(), " ");
  }
  std::ranges::replace_if(
      lower, [](char c) { return c == '-' || c == '.' || c == '_'; }, ' ');

  static constexpr std::array<std::string_view, 9> dropped = {"st",  "lr",  "2ch",   "adm",   "bwf",
                                                              "714", "712", "atmos", "stereo"};
  std::string key;
  const auto add_word = [&](std::string_view word) {
    if (word.empty() || std::ranges::find(dropped, word) != dropped.end()) return;
    if (!key.empty()) key += ' ';
    key += word;
  };
  std::size_t word_start = 0;
  for (std::size_t at = 0; at < lower.size();) {
    const auto c = text::decode_char(lower, at);
    if (text::is_white_space(c.value)) {
      add_word(std::string_view(lower).substr(word_start, at - word_start));
      word_start = at + c.len;
    }
    at += c.len;
  }
  add_word(std::string_view(lower).substr(word_start));
  return key;
}

AlbumPair unpaired(std::optional<AlbumFile> atmos, std::optional<AlbumFile> stereo,
                   std::optional<std::uint32_t> track_number, std::string reason) {
  std::string title = atmos ? atmos->stem : stereo ? stereo->stem : std::string();
  return AlbumPair{.title = std::move(title),
                   .note = std::move(reason),
                   .atmos = std::move(atmos),
                   .stereo = std::move(stereo),
                   .track_number = track_number};
}

void Pairer::group(std::span<const std::size_t> atmos, std::span<const std::size_t> stereo,
                   std::optional<std::uint32_t> track_number) {
  if (atmos.size() == 1 && stereo.size() == 1) {
    const AlbumFile& atmos_file = atmos_.at(atmos.front());
    pairs_.push_back(AlbumPair{.title = atmos_file.stem,
                               .atmos = atmos_file,
                               .stereo = stereo_.at(stereo.front()),
                               .track_number = track_number});
    return;
  }
  const bool ambiguous = atmos.size() >= 2 || stereo.size() >= 2;
  for (const std::size_t i : atmos) {
    pairs_.push_back(unpaired(atmos_.at(i), std::nullopt, track_number,
                              std::string(ambiguous ? ambiguous_track : no_stereo_counterpart)));
  }
  for (const std::size_t i : stereo) {
    pairs_.push_back(unpaired(std::nullopt, stereo_.at(i), track_number,
                              std::string(ambiguous ? ambiguous_track : no_atmos_counterpart)));
  }
}

std::vector<AlbumPair> pair_files(std::vector<AlbumFile> atmos, std::vector<AlbumFile> stereo) {
  Pairer pairer(std::move(atmos), std::move(stereo));

  // By track number, else by name: a numbered file is never matched by its name. Groups keep the
  // order in which their keys are first met, the Atmos files' before the stereo files'.
  std::vector<Group<std::uint32_t>> numbered;
  std::vector<Group<std::string>> named;
  const auto gather = [&](const std::vector<AlbumFile>& files, bool is_atmos) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto number = track_number_of(files[i].stem);
      Members& members = number ? group_of(numbered, *number).members
                                : group_of(named, pairing_key(files[i].stem)).members;
      (is_atmos ? members.atmos : members.stereo).push_back(i);
    }
  };
  gather(pairer.atmos(), true);
  gather(pairer.stereo(), false);

  for (const auto& group : numbered)
    pairer.group(group.members.atmos, group.members.stereo, group.key);
  for (const auto& group : named)
    pairer.group(group.members.atmos, group.members.stereo, std::nullopt);

  std::vector<AlbumPair> pairs = std::move(pairer).take_pairs();
  std::ranges::stable_sort(pairs, [](const AlbumPair& a, const AlbumPair& b) {
    if (a.track_number.has_value() != b.track_number.has_value()) return a.track_number.has_value();
    if (a.track_number != b.track_number) return *a.track_number < *b.track_number;
    return a.title < b.title;  // std::string compares bytes as unsigned
  });
  return pairs;
}

std::expected<AlbumScan, Error> scan(const fs::path& folder) {
  auto files = batch::collect_files(folder);
  if (!files) return std::unexpected(std::move(files.error()));
  auto folders = subfolders(folder);
  if (!folders) return std::unexpected(std::move(folders.error()));

  AlbumScan result{.folder = folder};
  for (const fs::path& subfolder : *folders) {
    auto inside = batch::collect_files(subfolder);
    if (!inside) {
      result.skipped.push_back(
          SkippedFile{.name = skipped_name(subfolder),
                      .reason = "folder could not be read: " + inside.error().text()});
      continue;
    }
    files->insert(files->end(), inside->begin(), inside->end());
  }

  std::vector<AlbumFile> atmos;
  std::vector<AlbumFile> stereo;
  for (const fs::path& path : *files) {
    AlbumFile file = album_file(path);
    if (!is_album_extension(path)) {
      result.skipped.push_back(
          {.name = skipped_name(path), .reason = "not a WAV, BWF or W64 file"});
      continue;
    }
    // The table names a track by its file name: without one as text, the file takes no part.
    if (file.name.empty()) {
      result.skipped.push_back({.name = skipped_name(path), .reason = paths::not_utf8_name(path)});
      continue;
    }
    const auto info = wav::open(path);
    if (!info) {
      result.skipped.push_back({.name = file.name, .reason = info.error().text()});
    } else if (info->has_chunk("axml") || info->has_chunk("chna")) {
      atmos.push_back(std::move(file));
    } else if (info->channels == 2) {
      stereo.push_back(std::move(file));
    } else {
      result.skipped.push_back(
          {.name = file.name, .reason = "not an ADM master or a 2-channel file"});
    }
  }
  result.pairs = pair_files(std::move(atmos), std::move(stereo));
  return result;
}

}  // namespace quelt::album
