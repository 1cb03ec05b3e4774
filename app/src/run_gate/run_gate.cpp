/*
 * Keeps runs and an installation apart: several runs may hold slots at once, while a claim is
 * granted only when no slot and no other claim is held. The handles returned give their share back
 * through the release operators, under the same mutex.
 */
#include "run_gate/run_gate.hpp"

namespace quelt::run_gate {

void SlotRelease::operator()(RunGate* gate) const {
  const std::lock_guard hold(gate->mutex_);
  const auto held = gate->held_.find(kind);
  // Erased at zero because begin_install takes an empty map to mean that nothing runs.
  if (--held->second == 0) gate->held_.erase(held);
}

void ClaimRelease::operator()(RunGate* gate) const {
  const std::lock_guard hold(gate->mutex_);
  gate->installing_ = false;
}

std::expected<Slot, std::string> RunGate::begin(RunKind kind) {
  const std::lock_guard hold(mutex_);
  if (installing_) return std::unexpected(std::string(update_installing));
  ++held_[kind];
  return Slot(this, SlotRelease{.kind = kind});
}

std::expected<InstallClaim, std::string_view> RunGate::begin_install() {
  const std::lock_guard hold(mutex_);
  if (installing_) return std::unexpected(installing_code);
  // A claim refused as busy touched nothing, so a check that overlapped it may still store
  // what it found.
  if (!held_.empty()) return std::unexpected(busy_code);
  ++generation_;
  installing_ = true;
  return InstallClaim(this);
}

bool RunGate::is_installing() {
  const std::lock_guard hold(mutex_);
  return installing_;
}

std::uint64_t RunGate::install_generation() {
  const std::lock_guard hold(mutex_);
  return generation_;
}

bool RunGate::install_began_since(std::uint64_t generation) {
  const std::lock_guard hold(mutex_);
  // Releasing a claim does not lower the count: a caller that read 4 still sees 5 after the claim
  // has ended.
  return installing_ || generation_ != generation;
}

std::size_t RunGate::held(RunKind kind) {
  const std::lock_guard hold(mutex_);
  const auto held = held_.find(kind);
  return held == held_.end() ? 0 : held->second;
}

}  // namespace quelt::run_gate
