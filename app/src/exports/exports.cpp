/*
 * Keeps a bounded in-memory table from random ids to report files, and hands out a file's content
 * only after the file has matched its recorded state again. A caller takes the state of a finished
 * file with `state_of` and passes it with the path to `add`; the id that comes back then leads to
 * an address through `page_of` and to the HTML through `read`. Lookups copy the entry while they
 * hold the mutex, so files are opened after it is released. No content is cached, so `read` goes
 * to disk each time.
 */
#include "exports/exports.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include "base64/base64.hpp"
#include "paths/paths.hpp"
#include "secret/secret.hpp"

namespace quelt::exports {

namespace {

Refusal unknown(std::string_view id) {
  return Refusal{.missing = Missing::unknown_id,
                 .error = Error(fmt::format("no exported report has the id {}", id))};
}

Refusal changed(const std::filesystem::path& path) {
  return Refusal{.missing = Missing::changed,
                 .error = Error(fmt::format(
                     "the report {} was changed, replaced or removed after it was written",
                     paths::display(path)))};
}

// The report's file, opened without following a link, when it is still the file written.
std::expected<fs::File, Refusal> open_written(const Written& report) {
  // O_NOFOLLOW fails on a symbolic link in the last path component, and O_NONBLOCK keeps the open
  // from hanging on a FIFO put there. The checks below use the descriptor, so a path swapped after
  // this line cannot change which file they judge.
  const int fd = ::open(report.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::unexpected(changed(report.path));
  fs::File file(fd);
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(changed(report.path));
  }
  auto now = state_of(file.fd());
  // A state that cannot be read counts as changed, the same as one that differs.
  if (!now || *now != report.state) return std::unexpected(changed(report.path));
  return file;
}

}  // namespace

std::expected<FileState, Error> state_of(int fd) {
  auto stamp = fs::stamp_of_open(fd);
  if (!stamp) return std::unexpected(stamp.error());
  return FileState{.id = stamp->id,
                   .size = stamp->size,
                   .modified_ns = stamp->modified_ns,
                   .changed_ns = stamp->changed_ns};
}

std::string encode_path_segment(std::string_view name) {
  std::string out;
  for (const char c : name) {
    // Where char is signed, the byte 0xC3 reads as -61; the cast makes it 195, so the hex digits
    // come out as C3.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~';
    if (unreserved) {
      out += c;
    } else {
      // A space becomes "%20" and a UTF-8 "é" becomes "%C3%A9". A slash becomes "%2F", so a name
      // stays one segment.
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

std::expected<std::string, Error> ExportedReports::add(Written report) {
  std::array<std::uint8_t, 16> bytes{};
  // Only 1 means success. Stopping here keeps an id that was not filled with random bytes out of
  // the table.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return std::unexpected(Error("the system's random source failed"));
  }
  std::string id = base64::encode_url(bytes);
  const std::lock_guard hold(mutex_);
  entries_.push_back(Entry{.id = id, .report = std::move(report)});
  // Goes by insertion order, not by last use: the 257th report pushes out the first. A path
  // exported twice holds two entries, each with its own id.
  if (entries_.size() > max_entries) entries_.pop_front();
  return id;
}

// Answers a copy, since a later `add` may drop the entry once the lock is released.
std::optional<ExportedReports::Entry> ExportedReports::find(std::string_view id) const {
  const std::lock_guard hold(mutex_);
  // The id is the key to its report: each comparison takes the same time whatever bytes differ.
  const auto found = std::ranges::find_if(
      entries_, [&](const Entry& entry) { return secret::same(id, entry.id); });
  if (found == entries_.end()) return std::nullopt;
  return *found;
}

std::expected<std::string, Refusal> ExportedReports::id_for(std::string_view path) const {
  std::optional<Entry> newest;
  {
    const std::lock_guard hold(mutex_);
    // Searches from the back, because an older entry for a rewritten path holds an outdated state.
    // The match is on the displayed text of the path, not on the path itself.
    const auto found = std::find_if(entries_.rbegin(), entries_.rend(), [&](const Entry& entry) {
      return paths::display(entry.report.path) == path;
    });
    if (found != entries_.rend()) newest = *found;
  }
  if (!newest) {
    return std::unexpected(
        Refusal{.missing = Missing::unknown_id,
                .error = Error(fmt::format("{} is not a report this program exported", path))});
  }
  if (auto file = open_written(newest->report); !file) return std::unexpected(file.error());
  return newest->id;
}

// Does not look at the file: a report changed on disk still gets an address, and the refusal comes
// from `read`.
std::expected<std::string, Refusal> ExportedReports::page_of(std::string_view id) const {
  const auto entry = find(id);
  if (!entry) return std::unexpected(unknown(id));
  return fmt::format("/reports/{}/{}", entry->id,
                     encode_path_segment(entry->report.path.filename().string()));
}

std::expected<Report, Refusal> ExportedReports::read(std::string_view id) const {
  const auto entry = find(id);
  if (!entry) return std::unexpected(unknown(id));
  auto file = open_written(entry->report);
  if (!file) return std::unexpected(file.error());
  // `open_written` has just matched this size. If the file shrinks before the read, the failed
  // read is answered as changed too.
  std::string html(entry->report.state.size, '\0');
  auto got = file->read_exact_at(0, std::as_writable_bytes(std::span(html)));
  if (!got) {
    return std::unexpected(Refusal{.missing = Missing::changed,
                                   .error = got.error().with_context(fmt::format(
                                       "read the report {}", paths::display(entry->report.path)))});
  }
  return Report{.name = entry->report.path.filename().string(), .html = std::move(html)};
}

}  // namespace quelt::exports
