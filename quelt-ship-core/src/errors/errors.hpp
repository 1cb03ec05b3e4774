// The failures of the delivery executor and of the routines it shares with verification (file
// hashing among them), the checkpoints at which they ask their cancel hook, and the hook itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plan/plan.hpp"

namespace quelt::ship::errors {

// The checkpoints of the executor and of verification. Never renumber.
enum class ShipStage : std::uint8_t {
  between_entries = 0,
  before_scratch = 1,
  copying = 2,
  hashing_source = 3,
  hashing_scratch = 4,
  hashing_existing_dest = 5,
  before_promote = 6,
  before_manifest = 7,
  verifying = 8,
};
// "between_entries" … "verifying": the name display texts print.
std::string_view stage_text(ShipStage stage);
// "BetweenEntries" … "Verifying": the name in the record form of a cancel.
std::string_view stage_debug_name(ShipStage stage);

// The cancel hook: asked at every checkpoint with the stage reached and the path about to be
// worked on; an answer of true stops the operation with a cancel error. It is called on the
// worker's thread while another thread may ask for the stop.
class ShipControl {
 public:
  virtual ~ShipControl() = default;
  virtual bool check(ShipStage stage, const std::filesystem::path& path) = 0;
};

// The operation words of an input or output failure.
enum class IoOp : std::uint8_t {
  open_ro = 0,  // opening a file for reading
  read = 1,
  write = 2,
  rename = 3,              // moving a scratch file into place
  create_new_scratch = 4,  // creating the exclusive scratch file
  create_dir_all = 5,
  serde_json = 6,      // serialising the manifest
  read_dir = 7,        // listing a folder
  next_dir_entry = 8,  // reading a folder entry
};
std::string_view op_word(IoOp op);

// The detail of a scratch-name search that found every name taken.
inline constexpr std::string_view no_scratch_name = "no unique scratch name available";

struct ForeignFiles {
  std::vector<std::filesystem::path> paths{};
};
struct Cancelled {
  std::filesystem::path path{};
  ShipStage stage = ShipStage::between_entries;
};
struct SourceChanged {
  std::filesystem::path path{};
  std::uint64_t was_bytes = 0;
  std::int64_t was_mtime = 0;
  std::uint64_t now_bytes = 0;
  std::int64_t now_mtime = 0;
};
struct SourceMissing {
  std::filesystem::path path{};
};
struct NotShippable {
  std::vector<plan::GateBlocked> blocked{};
};
struct EmptyPlan {};
struct HashMismatch {
  std::filesystem::path src{};
  std::filesystem::path dest{};
  std::string src_sha256{};
  std::string dest_sha256{};
};
struct Io {
  std::filesystem::path path{};
  std::string detail{};  // the system's error text or a fixed detail
  IoOp op = IoOp::read;
};
struct DamfPointer {
  std::filesystem::path path{};  // the source `.atmos` master
  std::string message{};         // the pointer rewrite's refusal
};

using ShipError = std::variant<ForeignFiles, Cancelled, SourceChanged, SourceMissing, NotShippable,
                               EmptyPlan, HashMismatch, Io, DamfPointer>;

// The text the user sees, such as "io error on /d/f.wav (open_ro): No such file or directory
// (os error 2)". Paths are shown with bytes that are not UTF-8 replaced; the digests of a hash
// mismatch are carried but not shown.
std::string display(const ShipError& error);

}  // namespace quelt::ship::errors
