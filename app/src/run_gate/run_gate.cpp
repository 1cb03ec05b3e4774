#include "run_gate/run_gate.hpp"

#include <utility>

namespace quelt::run_gate {

Slot::Slot(Slot&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)), kind_(other.kind_) {}

Slot& Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::exchange(other.gate_, nullptr);
    kind_ = other.kind_;
  }
  return *this;
}

Slot::~Slot() {
  release();
}

void Slot::release() {
  if (gate_ == nullptr) return;
  const std::lock_guard hold(gate_->mutex_);
  const auto held = gate_->held_.find(kind_);
  if (--held->second == 0) gate_->held_.erase(held);
  gate_ = nullptr;
}

InstallClaim::InstallClaim(InstallClaim&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)) {}

InstallClaim& InstallClaim::operator=(InstallClaim&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::exchange(other.gate_, nullptr);
  }
  return *this;
}

InstallClaim::~InstallClaim() {
  release();
}

void InstallClaim::release() {
  if (gate_ == nullptr) return;
  const std::lock_guard hold(gate_->mutex_);
  gate_->installing_ = false;
  gate_ = nullptr;
}

std::expected<Slot, std::string> RunGate::begin(RunKind kind) {
  const std::lock_guard hold(mutex_);
  if (installing_) return std::unexpected(std::string(update_installing));
  ++held_[kind];
  return Slot(*this, kind);
}

std::expected<InstallClaim, std::string_view> RunGate::begin_install() {
  const std::lock_guard hold(mutex_);
  if (installing_) return std::unexpected(installing_code);
  // A refused claim still counts: a check that overlapped it must not store what it found.
  ++generation_;
  if (!held_.empty()) return std::unexpected(busy_code);
  installing_ = true;
  return InstallClaim(*this);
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
  return installing_ || generation_ != generation;
}

std::size_t RunGate::held(RunKind kind) {
  const std::lock_guard hold(mutex_);
  const auto held = held_.find(kind);
  return held == held_.end() ? 0 : held->second;
}

}  // namespace quelt::run_gate
