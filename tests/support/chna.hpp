// Writes `chna` payloads (ITU-R BS.2076 track allocation): entries of 40 bytes after the two
// counts. Fields are written as given, NUL-padded or cut to their width, so a test can state
// any content, and the counts can be set to lie about the entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::test {

class ChnaBuilder {
 public:
  // One entry: trackIndex, audioTrackUID (12 bytes), audioTrackFormatIDRef (14 bytes),
  // audioPackFormatIDRef (11 bytes).
  ChnaBuilder& track(std::uint16_t track_index, std::string_view uid, std::string_view track_ref,
                     std::string_view pack_ref);
  // Overrides the counts written at offsets 0 (numTracks) and 2 (numUIDs).
  ChnaBuilder& num_tracks(std::uint16_t count);
  ChnaBuilder& num_uids(std::uint16_t count);
  // Bytes appended after the entries (a partial entry, for example).
  ChnaBuilder& trailing(std::vector<std::uint8_t> bytes);

  std::vector<std::uint8_t> bytes() const;

 private:
  struct Entry {
    std::uint16_t track_index;
    std::string uid;
    std::string track_ref;
    std::string pack_ref;
  };
  std::vector<Entry> entries_;
  std::optional<std::uint16_t> num_tracks_;
  std::optional<std::uint16_t> num_uids_;
  std::vector<std::uint8_t> trailing_;
};

}  // namespace quelt::test
