// The host's side of the served page's own file chooser. A browser page cannot reach the
// desktop's file chooser, so under --serve the dialog services answer that the page chooses
// (`page_answer`) and the page browses the folders through `list_folder`.
#pragma once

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
};

// The user's home folder: $HOME when it is absolute, else the password database's entry.
std::expected<std::filesystem::path, Error> home_folder();

// The folder the chooser asks for: "" and "~" name `home`, "~/rest" a path below it, and any
// other text must be an absolute path. The answer is normalised by name ("a/../b" is "b"; links
// are not followed) and has no trailing separator.
std::expected<std::filesystem::path, Error> resolve(std::string_view requested,
                                                    const std::filesystem::path& home);

// The folder's files and folders. Entries that are neither (devices, sockets, broken links) and
// names that are not UTF-8, which the page could not send back, are left out.
std::expected<Listing, Error> list_folder(const std::filesystem::path& folder);

// {"path": …, "entries": [{"name": …, "folder": bool}, …]}
std::string to_json(const Listing& listing);

// What the served host's open and save dialogs answer: {"chooser": "page"}.
json::Json page_answer();

}  // namespace quelt::chooser
