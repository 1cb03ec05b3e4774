// The reports this program has exported, by the id each was given when it was written. The
// served page shows a report through the loopback host, which finds it here by that id and by
// nothing else: no path of a request ever names a file. The id, 128 random bits, is the only key
// to its report, so that the address a tab opens it at carries no other secret. Each entry keeps
// the identity of the file as it was written (device, inode, size, modification and change
// time), so a file that was changed or put in its place afterwards is refused instead of served.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "fs/fs.hpp"

namespace quelt::exports {

// Which file a path named when it was written.
struct FileState {
  fs::FileId id;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  // Moved on by any write or rename, even one whose writer puts the modification time back: a
  // report's state is taken once it has its name.
  std::int64_t changed_ns = 0;
  bool operator==(const FileState&) const = default;
};

// Which file the open file `fd` is, its size, and its modification and change times; the OS
// error when it cannot be read.
std::expected<FileState, Error> state_of(int fd);

// A report file just written: its path and its state at that moment.
struct Written {
  std::filesystem::path path;
  FileState state;
};

// A report found by its id, still the file that was written.
struct Report {
  std::string name;  // the file name
  std::string html;
};

// How looking a report up failed: no report has that id, or its file is no longer the one
// written (changed, replaced or removed).
enum class Missing { unknown_id, changed };

struct Refusal {
  Missing missing = Missing::unknown_id;
  Error error;
};

class ExportedReports {
 public:
  // The newest reports are kept; an older one is forgotten (its page address then ends).
  static constexpr std::size_t max_entries = 256;

  // Records `report` and answers its id: 22 characters of base64url from 16 random bytes.
  std::expected<std::string, Error> add(Written report);

  // The id of the newest report written at `path` (the text the export answered), when that
  // file is still the one written; else the refusal.
  std::expected<std::string, Refusal> id_for(std::string_view path) const;

  // The page address of report `id`: "/reports/{id}/{file name, percent-encoded}".
  std::expected<std::string, Refusal> page_of(std::string_view id) const;

  // The report of `id` when its file is still the one written.
  std::expected<Report, Refusal> read(std::string_view id) const;

 private:
  struct Entry {
    std::string id;
    Written report;
  };
  std::optional<Entry> find(std::string_view id) const;

  mutable std::mutex mutex_;
  std::deque<Entry> entries_;  // oldest first; guarded by mutex_
};

// The path segment for `name`: every byte but letters, digits and "-._~" percent-encoded.
std::string encode_path_segment(std::string_view name);

}  // namespace quelt::exports
