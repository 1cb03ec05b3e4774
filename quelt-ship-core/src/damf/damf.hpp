// DAMF sets: the pointer lines of a `.atmos` master text ("metadata:" and "audio:", which name
// its sibling files) and their rewrite to the delivered names, and the discovery of the `.atmos`
// files in a DAMF folder with the planning of one set beside a master.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::ship::damf {

// A master text longer than this is refused by the rewrite and by verification; callers read at
// most one byte more, so that a longer file reaches the limit test without being read whole.
inline constexpr std::size_t max_master_bytes = 1'048'576;

enum class PointerKind : std::uint8_t { metadata = 0, audio = 1 };
// "metadata" or "audio".
std::string_view kind_word(PointerKind kind);

// One pointer line of a master text.
struct Pointer {
  std::string value{};    // the file name as written, spaces and tabs trimmed; may be empty
  std::size_t line = 0;   // 1-based; every line counts
  std::size_t start = 0;  // byte offset of the value in the whole text
  std::size_t end = 0;    // just past the value; both at the end of the line when it is empty
  PointerKind kind = PointerKind::metadata;

  bool operator==(const Pointer&) const = default;
};

// One sibling's change of name.
struct NameChange {
  std::string from{};  // the name the source master must give
  std::string to{};    // the name written in its place

  bool operator==(const NameChange&) const = default;
};

// The planned rewrite of one master's two pointer values.
struct AtmosPointerRewrite {
  NameChange metadata{};
  NameChange audio{};

  bool operator==(const AtmosPointerRewrite&) const = default;
};

// The pointer lines in text order. A line (up to a line feed, without it and one carriage
// return before it) is a pointer when, after spaces and tabs and an optional "- " with further
// spaces, it begins "metadata:" or "audio:"; the value is the rest, trimmed of spaces and tabs.
// Fails only on text that is not UTF-8: ".atmos is not UTF-8: {}".
std::expected<std::vector<Pointer>, std::string> read_pointers(std::string_view text);

// The text with every pointer value replaced by the new name of its kind and every other byte
// unchanged. Refuses (with the exact texts of the pointer rules) a text over the size limit, text
// that is not UTF-8, a value that is not the expected old name, and a missing pointer of either
// kind, metadata tested before audio.
std::expected<std::string, std::string> rewrite_pointers(std::string_view text,
                                                         const AtmosPointerRewrite& rewrite);

// The `.atmos` candidates of a DAMF folder: its entries with the extension "atmos" (exact case),
// and those of its first-level sub-folders (a sub-folder named "*.atmos" is itself a candidate,
// not searched). Each is canonicalised when it can be (links resolved), then the list is sorted
// component by component in byte order without duplicates. A folder that cannot be listed gives
// nothing; a sub-folder seen before (a link back to a folder already listed) is skipped.
std::vector<std::filesystem::path> discover(const std::filesystem::path& damf_dir);

// One file of a DAMF set as planned for delivery.
enum class MemberKind : std::uint8_t { audio = 0, metadata = 1, dbmd = 2, master = 3 };
struct SetMember {
  MemberKind kind = MemberKind::master;
  std::filesystem::path source{};
  std::string dest_name{};  // the new stem and the member's suffix
  std::uint64_t bytes = 0;  // 0 when the size cannot be read
};

// The plan of one `.atmos` candidate that matched the master: its members in delivery order
// (audio, metadata and dbmd when present, the master text last), the rewrite of the master's
// pointers from the old stem to `new_stem`, and what the planner warns about.
struct PlannedSet {
  std::vector<SetMember> members{};
  AtmosPointerRewrite rewrite{};
  // The candidate's stem (every trailing ".atmos" removed) differs from the master's file stem.
  bool stem_differs = false;
  // The sibling names the master text is expected to point at (audio, then metadata) that are
  // not beside it: the delivered text would name a missing file.
  std::vector<std::string> missing_siblings{};
};

PlannedSet plan_set(const std::filesystem::path& candidate, const std::filesystem::path& master,
                    std::string_view new_stem);

}  // namespace quelt::ship::damf
