// Path texts as the commands take them apart: final name, stem, extension and parent by the
// component rules below, display text, and byte order. std::filesystem::path's own stem and
// extension keep the dot and treat "g." and ".." differently, so they are not used for these.
//
// Components: a leading '/' is the root; repeated separators and "." components are skipped,
// except a "." that begins a relative path; ".." is a parent component; a trailing separator
// adds nothing. So "a/b/" names "b", "a/." names "a", and "a/.." has no final name.
#pragma once

#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::paths {

// The identifier that names the application's data folder.
inline constexpr std::string_view app_identifier = "com.parvine.quelt.qc";

// The application's data folder: $XDG_DATA_HOME/com.parvine.quelt.qc when XDG_DATA_HOME is an
// absolute path (relative values are ignored, as the XDG Base Directory specification says),
// else $HOME/.local/share/com.parvine.quelt.qc; none when neither is set. Not created here.
std::optional<std::filesystem::path> app_data_dir();

// The final component when it is a name; none for "", "/", "." or a path ending in "..".
std::optional<std::string> file_name(const std::filesystem::path& path);
// The final name without its last extension. A name that begins with a dot and has no other
// dot is all stem: ".wav" has stem ".wav"; "..wav" has stem ".".
std::optional<std::string> file_stem(const std::filesystem::path& path);
// The part of the final name after its last dot, without the dot: "wav" for "a.wav" and for
// "..wav", none for ".wav" and "noext", and an empty text for "g.".
std::optional<std::string> extension(const std::filesystem::path& path);
// The extension with its ASCII letters lowered, when it is present, not empty and valid UTF-8:
// the form in which file kinds are compared ("WAV" and "Wav" count as "wav").
std::optional<std::string> lower_extension(const std::filesystem::path& path);

// The path without its final component: "/a" → "/", "a/b" → "a", "a" → "" (a bare name has an
// empty parent); none for "" and "/". The text is a prefix of the path's own text.
std::optional<std::filesystem::path> parent(const std::filesystem::path& path);

// The rest of `path` below `base` when `base`'s components begin `path`'s (whole components, so
// "/a/bc" is not under "/a/b"): "/d/R/f.wav" under "/d" is "R/f.wav", a path under itself is
// "". None when `path` does not lie under `base`.
std::optional<std::filesystem::path> strip_prefix(const std::filesystem::path& path,
                                                  const std::filesystem::path& base);

// The path as text for people: bytes that are not UTF-8 become U+FFFD.
std::string display(const std::filesystem::path& path);

// Why a listed file whose name is not UTF-8 is left out of a multi-file run: its display text
// would name another file (or none), so it is never opened by that text.
std::string not_utf8_name(const std::filesystem::path& path);

// Component by component, each name compared as raw bytes (so "B" < "Track10" < "Track2" < "a"),
// the root before ".", "." before "..", ".." before names.
std::strong_ordering compare(const std::filesystem::path& a, const std::filesystem::path& b);
// Stable sort in that order.
void sort_by_bytes(std::vector<std::filesystem::path>& paths);

}  // namespace quelt::paths
