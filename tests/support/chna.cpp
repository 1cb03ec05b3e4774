/*
 * Gathers track entries and optional overrides, and encodes them only in bytes(). The setters can
 * therefore come in any order, though entries keep the order of their track() calls.
 */
#include "support/chna.hpp"

#include <set>

#include "support/wave_builder.hpp"

namespace quelt::test {
namespace {

// A text that fills the width gets no terminating NUL: the 12 characters of "ATU_00000001" leave
// no room for one.
void put_field(std::vector<std::uint8_t>& out, std::string_view text, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i)
    out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

}  // namespace

ChnaBuilder& ChnaBuilder::track(std::uint16_t track_index, std::string_view uid,
                                std::string_view track_ref, std::string_view pack_ref) {
  entries_.push_back(
      {track_index, std::string(uid), std::string(track_ref), std::string(pack_ref)});
  return *this;
}

ChnaBuilder& ChnaBuilder::num_tracks(std::uint16_t count) {
  num_tracks_ = count;
  return *this;
}

ChnaBuilder& ChnaBuilder::num_uids(std::uint16_t count) {
  num_uids_ = count;
  return *this;
}

ChnaBuilder& ChnaBuilder::trailing(std::vector<std::uint8_t> bytes) {
  trailing_ = std::move(bytes);
  return *this;
}

std::vector<std::uint8_t> ChnaBuilder::bytes() const {
  // Tracks are counted once however many entries name them: entries for tracks 1, 1 and 2 give 2
  // tracks and 3 UIDs.
  std::set<std::uint16_t> tracks;
  for (const auto& e : entries_)
    tracks.insert(e.track_index);
  std::vector<std::uint8_t> out;
  put_u16_le(out, num_tracks_.value_or(static_cast<std::uint16_t>(tracks.size())));
  put_u16_le(out, num_uids_.value_or(static_cast<std::uint16_t>(entries_.size())));
  for (const auto& e : entries_) {
    put_u16_le(out, e.track_index);
    put_field(out, e.uid, 12);
    put_field(out, e.track_ref, 14);
    put_field(out, e.pack_ref, 11);
    // Pads 2 + 12 + 14 + 11 = 39 bytes to 40.
    out.push_back(0);
  }
  out.insert(out.end(), trailing_.begin(), trailing_.end());
  return out;
}

}  // namespace quelt::test
