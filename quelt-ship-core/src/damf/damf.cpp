/*
 * Finds `.atmos` files, plans the delivery of one with its siblings, and edits a master text so
 * that it points at the delivered names. read_pointers locates the values by byte offset, and
 * rewrite_pointers checks them against the old names before it splices in the new ones. plan_set
 * supplies both sets of names but works from paths and file sizes alone, so a master text that
 * disagrees with its file name is noticed only when rewrite_pointers runs. Nothing here opens the
 * master text or writes a file: callers pass the text in and get the new one back.
 */
#include "damf/damf.hpp"

#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "fs/fs.hpp"
#include "paths/paths.hpp"
#include "text/utf8.hpp"

namespace quelt::ship::damf {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// The pointer of one line's content [begin, end), if it is one.
std::optional<Pointer> pointer_in(std::string_view text, std::size_t begin, std::size_t end,
                                  std::size_t line) {
  // Offsets count from the start of the whole text, not of the line, because rewrite_pointers cuts
  // the text at them. "- metadata: a.atmos.metadata" on the first line gives start 12 and end 28.
  std::size_t at = begin;
  while (at < end && is_blank(text[at]))
    ++at;
  if (at == end) return std::nullopt;
  // Just one dash is taken, and a space must follow it directly: a dash followed by a tab leaves
  // the line without a pointer.
  if (end - at >= 2 && text[at] == '-' && text[at + 1] == ' ') {
    at += 2;
    while (at < end && text[at] == ' ')
      ++at;
  }
  const std::string_view rest = text.substr(at, end - at);
  PointerKind kind = PointerKind::metadata;
  if (rest.starts_with("metadata:")) {
    // 9 is the length of "metadata:", as 6 below is that of "audio:".
    at += 9;
  } else if (rest.starts_with("audio:")) {
    kind = PointerKind::audio;
    at += 6;
  } else {
    return std::nullopt;
  }
  std::size_t value_end = end;
  while (at < value_end && is_blank(text[at]))
    ++at;
  while (value_end > at && is_blank(text[value_end - 1]))
    --value_end;
  return Pointer{.value = std::string(text.substr(at, value_end - at)),
                 .line = line,
                 .start = at,
                 .end = value_end,
                 .kind = kind};
}

// Returns the refusal text, or nothing when the pointers are as expected. Several lines of one
// kind are accepted as long as each gives the same expected name; the first that does not is
// reported.
std::optional<std::string> check_values(const std::vector<Pointer>& pointers, PointerKind kind,
                                        const std::string& expected) {
  bool found = false;
  for (const auto& pointer : pointers) {
    if (pointer.kind != kind) continue;
    found = true;
    if (pointer.value != expected) {
      return fmt::format("line {}: `{}: {}` does not name the expected sibling `{}`", pointer.line,
                         kind_word(kind), pointer.value, expected);
    }
  }
  if (!found) return fmt::format("no `{}:` pointer line found", kind_word(kind));
  return std::nullopt;
}

bool is_atmos(const std::filesystem::path& path) {
  return paths::extension(path) == "atmos";
}

void collect(const std::filesystem::path& found, std::vector<std::filesystem::path>& out) {
  std::error_code ec;
  // Resolving links first lets a link and its target count as one candidate. A path that cannot be
  // resolved, such as a dangling link, is kept as it was found.
  std::filesystem::path candidate = std::filesystem::canonical(found, ec);
  if (ec) candidate = found;
  for (const auto& known : out) {
    if (paths::compare(known, candidate) == 0) return;
  }
  out.push_back(std::move(candidate));
}

// Calls `visit` with every entry of the folder that can be read; nothing when it cannot be
// listed.
template <typename Visit>
void list(const std::filesystem::path& folder, Visit visit) {
  // The error_code forms make a folder that cannot be listed end the walk quietly instead of
  // throwing.
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder, ec);
  if (ec) return;
  for (const std::filesystem::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) return;
    visit(entries->path());
  }
}

// The stem of a `.atmos` candidate as UTF-8 with every trailing ".atmos" removed.
std::optional<std::string> candidate_stem(const std::filesystem::path& candidate) {
  auto stem = paths::file_stem(candidate);
  if (!stem || !text::validate_utf8(*stem)) return std::nullopt;
  // A loop and not a single test, because the suffix can be doubled: "show.atmos.atmos" takes two
  // passes to become "show".
  while (stem->ends_with(".atmos"))
    stem->resize(stem->size() - 6);
  return stem;
}

// Unlike candidate_stem, this leaves an ".atmos" at the end of the stem in place, as it serves the
// master's name.
std::optional<std::string> utf8_stem(const std::filesystem::path& path) {
  auto stem = paths::file_stem(path);
  if (!stem || !text::validate_utf8(*stem)) return std::nullopt;
  return stem;
}

}  // namespace

std::string_view kind_word(PointerKind kind) {
  return kind == PointerKind::metadata ? "metadata" : "audio";
}

std::expected<std::vector<Pointer>, std::string> read_pointers(std::string_view text) {
  if (auto valid = text::validate_utf8(text); !valid) {
    return std::unexpected(fmt::format(".atmos is not UTF-8: {}", valid.error()));
  }
  std::vector<Pointer> pointers;
  std::size_t line = 0;
  // The loop ends once `begin` reaches the size, so a final line feed does not add an empty last
  // line, and empty text has no lines.
  for (std::size_t begin = 0; begin < text.size();) {
    ++line;
    const std::size_t feed = text.find('\n', begin);
    const std::size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
    std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    // Leaving the carriage return outside the line keeps it out of the value, so the rewrite
    // preserves the file's line endings.
    if (end > begin && text[end - 1] == '\r') --end;
    if (auto pointer = pointer_in(text, begin, end, line)) pointers.push_back(std::move(*pointer));
    begin = next;
  }
  return pointers;
}

std::expected<std::string, std::string> rewrite_pointers(std::string_view text,
                                                         const AtmosPointerRewrite& rewrite) {
  // The limit is tested before the text is scanned, so an oversized text costs no parsing.
  if (text.size() > max_master_bytes) {
    return std::unexpected(
        fmt::format(".atmos is {} bytes, over the {} byte limit", text.size(), max_master_bytes));
  }
  const auto pointers = read_pointers(text);
  if (!pointers) return std::unexpected(pointers.error());
  // Both kinds must pass before any output is built, so a refusal never comes with a
  // half-rewritten text.
  if (auto refused = check_values(*pointers, PointerKind::metadata, rewrite.metadata.from)) {
    return std::unexpected(std::move(*refused));
  }
  if (auto refused = check_values(*pointers, PointerKind::audio, rewrite.audio.from)) {
    return std::unexpected(std::move(*refused));
  }
  std::string out;
  // The extra 64 bytes only leave room for longer names; a larger growth just reallocates.
  out.reserve(text.size() + 64);
  // `copied` marks how far the source has been consumed. This relies on the pointers being in text
  // order without overlap, as read_pointers yields them. In "audio: a" with "b" as the new name,
  // bytes 0 to 6 are copied, "b" is added, and copying goes on from byte 8.
  std::size_t copied = 0;
  for (const auto& pointer : *pointers) {
    out.append(text.substr(copied, pointer.start - copied));
    out += pointer.kind == PointerKind::metadata ? rewrite.metadata.to : rewrite.audio.to;
    copied = pointer.end;
  }
  out.append(text.substr(copied));
  return out;
}

std::vector<std::filesystem::path> discover(const std::filesystem::path& damf_dir) {
  std::vector<std::filesystem::path> found;
  std::set<fs::FileId> listed;
  // The top folder is entered first, so that a link inside it leading back to it is not searched
  // as a sub-folder.
  if (const auto id = fs::id_of(damf_dir)) listed.insert(*id);
  list(damf_dir, [&](const std::filesystem::path& entry) {
    if (is_atmos(entry)) {
      collect(entry, found);
      return;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(entry, ec)) return;
    // A link back to a folder already listed would only list it again.
    const auto id = fs::id_of(entry);
    // A folder whose id cannot be read is skipped as well, since a repeat could not be recognised.
    if (!id || !listed.insert(*id).second) return;
    list(entry, [&](const std::filesystem::path& inner) {
      if (is_atmos(inner)) collect(inner, found);
    });
  });
  // Directory order is unspecified, so sorting is what makes the result repeatable.
  paths::sort_by_bytes(found);
  return found;
}

PlannedSet plan_set(const std::filesystem::path& candidate, const std::filesystem::path& master,
                    std::string_view new_stem) {
  PlannedSet set;
  const auto stem = candidate_stem(candidate);
  const auto master_stem = utf8_stem(master);
  // A stem is absent when it cannot be had as UTF-8. One absent stem counts as a difference, two
  // absent ones do not, and the values are compared only when both exist.
  set.stem_differs =
      stem.has_value() != master_stem.has_value() || (stem.has_value() && *stem != *master_stem);

  std::string base = paths::display(candidate);
  // Only one ".atmos" is removed here, unlike in candidate_stem, because siblings are named after
  // the full file name: "a.atmos.atmos" has its audio in "a.atmos.atmos.audio", although its
  // compared stem is "a".
  if (base.ends_with(".atmos")) base.resize(base.size() - 6);
  const std::string old_stem = paths::file_name(base).value_or("");

  // Reading the size doubles as the test for presence. A missing required sibling is recorded by
  // name and planning goes on; a missing optional one leaves no trace.
  const auto sibling = [&](MemberKind kind, std::string_view suffix, bool required) {
    const std::filesystem::path source = base + std::string(suffix);
    const auto bytes = fs::size_of(source);
    if (!bytes) {
      if (required) set.missing_siblings.push_back(old_stem + std::string(suffix));
      return;
    }
    set.members.push_back(SetMember{.kind = kind,
                                    .source = source,
                                    .dest_name = std::string(new_stem) + std::string(suffix),
                                    .bytes = *bytes});
  };
  // The order of these calls sets the order of `members`, with the master added after them.
  sibling(MemberKind::audio, ".atmos.audio", true);
  sibling(MemberKind::metadata, ".atmos.metadata", true);
  sibling(MemberKind::dbmd, ".atmos.dbmd", false);
  // The master is listed even when its size cannot be read, and its absence is not reported in
  // missing_siblings.
  set.members.push_back(SetMember{.kind = MemberKind::master,
                                  .source = candidate,
                                  .dest_name = std::string(new_stem) + ".atmos",
                                  .bytes = fs::size_of(candidate).value_or(0)});
  // The `from` names use the same old stem as the sibling lookup above, so the names demanded of
  // the master text are those of the files that were looked for.
  set.rewrite = AtmosPointerRewrite{
      .metadata = {.from = old_stem + ".atmos.metadata",
                   .to = std::string(new_stem) + ".atmos.metadata"},
      .audio = {.from = old_stem + ".atmos.audio", .to = std::string(new_stem) + ".atmos.audio"},
  };
  return set;
}

}  // namespace quelt::ship::damf
