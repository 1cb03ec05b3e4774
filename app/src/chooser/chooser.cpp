#include "chooser/chooser.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include "paths/paths.hpp"
#include "text/utf8.hpp"

namespace quelt::chooser {

std::expected<std::filesystem::path, Error> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr) {
    std::filesystem::path path(home);
    if (path.is_absolute()) return path;
  }
  passwd entry{};
  passwd* found = nullptr;
  std::string buffer(16384, '\0');
  const int failed = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (failed == 0 && found != nullptr && found->pw_dir != nullptr &&
      std::filesystem::path(found->pw_dir).is_absolute()) {
    return std::filesystem::path(found->pw_dir);
  }
  return std::unexpected(Error("no home folder: HOME is not set and the user has none"));
}

std::expected<std::filesystem::path, Error> resolve(std::string_view requested,
                                                    const std::filesystem::path& home) {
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
  if (!path.is_absolute()) {
    return std::unexpected(Error(fmt::format("expected an absolute path, not \"{}\"", requested)));
  }
  path = path.lexically_normal();
  // "/a/b/" normalises to itself; the folder is "/a/b".
  if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
  return path;
}

std::expected<Listing, Error> list_folder(const std::filesystem::path& folder) {
  const auto failed = [&folder](const Error& error) {
    return std::unexpected(error.with_context(fmt::format("list {}", paths::display(folder))));
  };
  std::error_code ec;
  const auto status = std::filesystem::status(folder, ec);
  if (ec) return failed(Error::from_errno(ec.value()));
  if (!std::filesystem::is_directory(status)) return failed(Error("not a folder"));

  Listing listing{.path = paths::display(folder), .entries = {}};
  std::filesystem::directory_iterator at(folder, ec);
  if (ec) return failed(Error::from_errno(ec.value()));
  for (const std::filesystem::directory_iterator end; at != end; at.increment(ec)) {
    if (ec) return failed(Error::from_errno(ec.value()));
    std::string name = at->path().filename().native();
    if (!text::validate_utf8(name)) continue;
    std::error_code entry_ec;
    const auto kind = at->status(entry_ec);  // follows a link to what it names
    if (entry_ec) continue;
    if (std::filesystem::is_directory(kind)) {
      listing.entries.push_back(Entry{.name = std::move(name), .is_folder = true});
    } else if (std::filesystem::is_regular_file(kind)) {
      listing.entries.push_back(Entry{.name = std::move(name), .is_folder = false});
    }
  }
  if (ec) return failed(Error::from_errno(ec.value()));
  std::ranges::sort(listing.entries, {}, &Entry::name);
  return listing;
}

std::string to_json(const Listing& listing) {
  json::Writer out;
  out.begin_object().field("path", listing.path).key("entries").begin_array();
  for (const auto& entry : listing.entries) {
    out.begin_object().field("name", entry.name).field("folder", entry.is_folder).end_object();
  }
  out.end_array().end_object();
  return out.take();
}

json::Json page_answer() {
  return json::Json{{"chooser", "page"}};
}

}  // namespace quelt::chooser
