// The host's side of the served page's own file chooser. A browser page cannot reach the
// desktop's file chooser, so under --serve the dialog services answer that the page chooses
// (`page_answer`) and the page browses the folders through `list_folder`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "json/json.hpp"

namespace quelt::chooser {

struct Entry {
  std::string name;
  bool is_folder = false;  // after following a link; otherwise a regular file
};

struct Listing {
  std::string path;            // the folder listed, absolute
  std::vector<Entry> entries;  // ordered by name, byte by byte
  std::uint64_t more = 0;      // UTF-8 names past the bound, not looked at
  std::uint64_t not_utf8 = 0;  // names that are not UTF-8, left out
};

// The most names one listing looks at: a folder of a million files is listed in the time of a
// small one, and the user narrows it by typing the beginning of a name.
inline constexpr std::size_t listing_bound = 10'000;

// The user's home folder: $HOME when it is absolute, else the password database's entry.
std::expected<std::filesystem::path, Error> home_folder();

// The folder the chooser asks for: "" and "~" name `home`, "~/rest" a path below it, and any
// other text must be an absolute path. The answer is normalised by name ("a/../b" is "b"; links
// are not followed) and has no trailing separator.
std::expected<std::filesystem::path, Error> resolve(std::string_view requested,
                                                    const std::filesystem::path& home);

// The folder's files and folders whose names begin with `prefix` (byte by byte; "" takes every
// name). Of those names, the first `bound` in byte order are looked at and the rest only counted
// (`more`); only the ones looked at are followed through a link. Entries that are neither files
// nor folders (devices, sockets, broken links) are left out, and so are names that are not UTF-8,
// which the page could not send back; those are counted (`not_utf8`). A folder whose own path is
// not UTF-8 is refused: the page could not name any file in it.
std::expected<Listing, Error> list_folder(const std::filesystem::path& folder,
                                          std::string_view prefix = {},
                                          std::size_t bound = listing_bound);

// {"path": …, "entries": [{"name": …, "folder": bool}, …], "more": N, "not_utf8": N}
std::string to_json(const Listing& listing);

// What the served host's open and save dialogs answer: {"chooser": "page"}.
json::Json page_answer();

}  // namespace quelt::chooser
