/*
 * Keeps the one current operation and its run gate slot in step: `begin` sets both and `release`
 * clears both under the same mutex, which also guards the owner check and the cancel.
 */
#include "ship/session.hpp"

namespace quelt::ship {

std::expected<std::shared_ptr<ShipOperation>, std::string> ShipSession::begin(std::string op_id) {
  const std::lock_guard hold(mutex_);
  if (current_) return std::unexpected(std::string(already_running));
  // The slot is taken before `current_` is set, so a refusal by the gate leaves the session idle.
  auto slot = gate_.begin(run_gate::RunKind::ship);
  if (!slot) return std::unexpected(std::move(slot.error()));
  auto operation = std::make_shared<ShipOperation>();
  operation->op_id = std::move(op_id);
  current_ = operation;
  slot_ = std::move(*slot);
  return operation;
}

std::expected<void, std::string> ShipSession::check_owner(
    const std::shared_ptr<ShipOperation>& operation) {
  const std::lock_guard hold(mutex_);
  if (operation->cancelled.load()) return std::unexpected(std::string(ship_cancelled));
  if (current_ != operation) return std::unexpected(std::string(ownership_lost));
  return {};
}

bool ShipSession::cancel(std::string_view op_id) {
  const std::lock_guard hold(mutex_);
  if (!current_ || current_->op_id != op_id) return false;
  current_->cancelled.exchange(true);
  return true;
}

bool ShipSession::is_running() {
  const std::lock_guard hold(mutex_);
  return current_ != nullptr;
}

void ShipSession::release(const std::shared_ptr<ShipOperation>& operation) {
  const std::lock_guard hold(mutex_);
  // A late release by an operation that is no longer current must not free its successor's slot.
  if (current_ != operation) return;
  current_.reset();
  slot_.reset();
}

}  // namespace quelt::ship
