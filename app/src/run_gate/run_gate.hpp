// The gate between long runs and an update install: a run holds a slot for its whole length, an
// install holds the claim from before its download until the program restarts. No run starts
// while an install holds the claim, and no install claims while a run holds a slot. Every
// granted claim raises the install generation, so an update check that overlapped an install can
// tell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

namespace quelt::run_gate {

// The refusal of a run while an update installs.
inline constexpr std::string_view update_installing =
    "an update is being installed; QUELT QC will relaunch in a moment";
// The refusals of an install: another install holds the claim, or a run holds a slot.
inline constexpr std::string_view installing_code = "update:installing";
inline constexpr std::string_view busy_code = "update:busy";

// The long runs that an install must wait for. A new one adds its name here and holds a slot
// of its kind for its whole length.
enum class RunKind { encode_check, ship };

class RunGate;

// Gives a slot of `kind` back to the gate.
struct SlotRelease {
  RunKind kind = RunKind::encode_check;
  void operator()(RunGate* gate) const;
};
// Lets go of the install claim.
struct ClaimRelease {
  void operator()(RunGate* gate) const;
};

// Held by a run from its start until it ends; releases on destruction. Empty when default-made
// or moved from.
using Slot = std::unique_ptr<RunGate, SlotRelease>;
// Held by an install; releases on destruction. A successful install keeps it through the
// restart, which does not return when it succeeds, so the claim then lasts until the program
// is replaced.
using InstallClaim = std::unique_ptr<RunGate, ClaimRelease>;

static_assert(std::is_nothrow_move_constructible_v<Slot>);
static_assert(std::is_nothrow_move_constructible_v<InstallClaim>);

// One per application; it must outlive every slot and claim it gave.
class RunGate {
 public:
  RunGate() = default;
  RunGate(const RunGate&) = delete;
  RunGate& operator=(const RunGate&) = delete;

  // A slot of `kind`, or update_installing while an install holds the claim. Runs of any kinds
  // may hold slots at once; a run's own one-at-a-time rule is its session's.
  std::expected<Slot, std::string> begin(RunKind kind);
  // The claim, or installing_code while another install holds it, else busy_code while any
  // slot is held. Raises the generation when it grants the claim: a refused install takes no
  // pending update, so a check that overlapped it keeps its answer.
  std::expected<InstallClaim, std::string_view> begin_install();

  bool is_installing();
  // The number of claims so far.
  std::uint64_t install_generation();
  // Whether an install holds the claim now or claimed since `generation` was read.
  bool install_began_since(std::uint64_t generation);
  // The slots of `kind` held now.
  std::size_t held(RunKind kind);

 private:
  friend struct SlotRelease;
  friend struct ClaimRelease;

  std::mutex mutex_;
  std::map<RunKind, std::size_t> held_;  // only kinds with slots held
  bool installing_ = false;
  std::uint64_t generation_ = 0;
};

}  // namespace quelt::run_gate
