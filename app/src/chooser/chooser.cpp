/*
 * Lets a page browse the host's folders: finds the home folder, turns the text a user typed into
 * an absolute path, lists one folder and writes the listing as JSON. The path from resolve is in
 * the form list_folder expects, and home_folder supplies the base for "~". Listing runs in two
 * passes: the first reads names only and keeps a bounded set, the second finds out what each kept
 * name is. Failures come back as Error values with the folder named in front.
 */
#include "chooser/chooser.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <queue>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include "paths/paths.hpp"
#include "text/debug.hpp"
#include "text/utf8.hpp"

namespace quelt::chooser {

std::expected<std::filesystem::path, Error> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr) {
    std::filesystem::path path(home);
    // A relative HOME is passed over just like a missing one, and the password database is asked.
    if (path.is_absolute()) return path;
  }
  passwd entry{};
  passwd* found = nullptr;
  std::string buffer(16384, '\0');
  const int failed = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested.
  if (failed == 0 && found != nullptr && found->pw_dir != nullptr &&
      std::filesystem::path(found->pw_dir).is_absolute()) {
    // pw_dir points into the local buffer; the returned path holds its own copy.
    return std::filesystem::path(found->pw_dir);
  }
  return std::unexpected(Error("no home folder: HOME is not set and the user has none"));
}

std::expected<std::filesystem::path, Error> resolve(std::string_view requested,
                                                    const std::filesystem::path& home) {
  // System calls take NUL-terminated paths and would stop at the NUL, opening a different path
  // from the one that was checked.
  if (requested.find('\0') != std::string_view::npos) {
    return std::unexpected(Error("a path cannot hold a NUL character"));
  }
  std::filesystem::path path;
  if (requested.empty() || requested == "~") {
    path = home;
  } else if (requested.starts_with("~/")) {
    path = home / std::filesystem::path(std::string(requested.substr(2)));
  } else {
    path = std::filesystem::path(std::string(requested));
  }
  // "~name" is not expanded above, so it ends here as a relative path.
  if (!path.is_absolute()) {
    return std::unexpected(Error(fmt::format("expected an absolute path, not \"{}\"", requested)));
  }
  path = path.lexically_normal();
  // "/a/b/" normalises to itself; the folder is "/a/b".
  if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
  return path;
}

namespace {

// A name that may be listed, with the type readdir gave for it.
struct Candidate {
  std::string name;
  std::filesystem::directory_entry entry;
};

// std::string compares its characters as unsigned bytes, which gives the byte order the listing
// promises, whatever the locale.
constexpr auto by_name = [](const Candidate& a, const Candidate& b) { return a.name < b.name; };

// Whether the entry is listed, and as what: a folder, a file, or neither (nullopt). readdir's
// type answers for every entry but a link, which alone costs a look-up (following it).
std::optional<bool> listed_as_folder(const std::filesystem::directory_entry& entry) {
  // Any failed look-up, such as a broken link or an entry removed since the folder was read, ends
  // as nullopt and not as an error of the whole listing.
  std::error_code ec;
  if (entry.is_directory(ec)) return true;
  if (!ec && entry.is_regular_file(ec)) return false;
  return std::nullopt;
}

}  // namespace

std::expected<Listing, Error> list_folder(const std::filesystem::path& folder,
                                          std::string_view prefix, std::size_t bound) {
  const auto failed = [&folder](const Error& error) {
    return std::unexpected(error.with_context(fmt::format("list {}", paths::display(folder))));
  };
  // No file name can hold either character, so such a prefix is reported instead of giving an
  // empty listing.
  if (prefix.find('/') != std::string_view::npos || prefix.find('\0') != std::string_view::npos) {
    return failed(
        Error(fmt::format("the beginning of a name cannot hold \"/\" or a NUL character: {}",
                          text::debug_quote(prefix))));
  }
  if (!text::validate_utf8(folder.native())) {
    return failed(Error(
        "the path is not valid UTF-8, so the page cannot name the files in it; rename the folder"));
  }
  std::error_code ec;
  // status follows links, so a link to a folder can be listed too.
  const auto status = std::filesystem::status(folder, ec);
  if (ec) return failed(Error::from_errno(ec.value()));
  if (!std::filesystem::is_directory(status)) return failed(Error("not a folder"));

  Listing listing{.path = folder.string(), .entries = {}};
  // The `bound` first names in byte order met so far, the last of them on top.
  std::priority_queue<Candidate, std::vector<Candidate>, decltype(by_name)> first(by_name);
  std::filesystem::directory_iterator at(folder, ec);
  if (ec) return failed(Error::from_errno(ec.value()));
  for (const std::filesystem::directory_iterator end; at != end; at.increment(ec)) {
    if (ec) return failed(Error::from_errno(ec.value()));
    std::string name = at->path().filename().native();
    // Tested before the UTF-8 check, so not_utf8 counts only names that begin with the prefix.
    if (!name.starts_with(prefix)) continue;
    if (!text::validate_utf8(name)) {
      listing.not_utf8 += 1;
      continue;
    }
    // Once the heap is full, each further name pushes exactly one out, itself or the current last,
    // so more grows by one either way. With bound 2 and the names c, a, b: b is less than c, so c
    // is popped, a and b stay, and more is 1.
    if (first.size() == bound) {
      listing.more += 1;
      // A bound of 0 leaves the heap empty, where top() must not be called.
      if (bound == 0 || !(name < first.top().name)) continue;
      first.pop();
    }
    first.push(Candidate{.name = std::move(name), .entry = *at});
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if finished;
  // without this test a partly read folder would pass for a whole one.
  if (ec) return failed(Error::from_errno(ec.value()));

  std::vector<Candidate> kept;
  kept.reserve(first.size());
  for (; !first.empty(); first.pop())
    kept.push_back(first.top());
  // The heap gives its last name first, so the names are put back in ascending order here.
  std::ranges::sort(kept, by_name);
  // Links are followed only now, for at most bound names. Entries that are neither file nor folder
  // drop out without being counted, so a listing can hold fewer than bound entries while more is
  // above 0.
  for (auto& candidate : kept) {
    const auto is_folder = listed_as_folder(candidate.entry);
    if (is_folder) {
      listing.entries.push_back(Entry{.name = std::move(candidate.name), .is_folder = *is_folder});
    }
  }
  return listing;
}

std::string to_json(const Listing& listing) {
  json::Writer out;
  out.begin_object().field("path", listing.path).key("entries").begin_array();
  for (const auto& entry : listing.entries) {
    out.begin_object().field("name", entry.name).field("folder", entry.is_folder).end_object();
  }
  out.end_array();
  out.field("more", listing.more).field("not_utf8", listing.not_utf8).end_object();
  return out.take();
}

json::Json page_answer() {
  // A braced pair whose first item is a text is read by the JSON library as an object member, not
  // as an array.
  return json::Json{{"chooser", "page"}};
}

}  // namespace quelt::chooser
