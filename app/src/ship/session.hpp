// The ship session: at most one delivery or verification runs at a time, identified by the
// operation id the front end chose, and it holds a slot of the run gate while it runs. A cancel
// sets the running operation's flag, which the executor and the verifier read at their
// checkpoints through `ShipGateControl`.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "errors/errors.hpp"
#include "run_gate/run_gate.hpp"

namespace quelt::ship {

inline constexpr std::string_view already_running = "a ship operation is already running";
inline constexpr std::string_view ship_cancelled = "ship cancelled";
inline constexpr std::string_view ownership_lost = "ship ownership lost";

// One running operation; shared by the session while it is current, the worker's slot and its
// control.
struct ShipOperation {
  std::string op_id;
  std::atomic<bool> cancelled{false};  // set by a cancel, never cleared
};

class ShipSession {
 public:
  explicit ShipSession(run_gate::RunGate& gate) : gate_(gate) {}

  // The new current operation, or a refusal: "a ship operation is already running", then the
  // gate's refusal. The id is not examined; "" is an id like any other.
  std::expected<std::shared_ptr<ShipOperation>, std::string> begin(std::string op_id);
  // The owner check: "ship cancelled" once the operation's flag is set, "ship ownership lost"
  // when it is no longer the current one (identity, not id).
  std::expected<void, std::string> check_owner(const std::shared_ptr<ShipOperation>& operation);
  // Sets the flag of the current operation when its id equals `op_id` byte for byte; true then,
  // also when it was set before.
  bool cancel(std::string_view op_id);
  bool is_running();

  // Clears `current` and gives its gate slot back when it still is `operation`.
  void release(const std::shared_ptr<ShipOperation>& operation);

 private:
  run_gate::RunGate& gate_;
  // Held only for the short operations above; nothing in them can fail half-way.
  std::mutex mutex_;
  std::shared_ptr<ShipOperation> current_;
  run_gate::Slot slot_;  // held exactly while `current_` is set
};

// Held by a worker for its whole operation; released on every way out of it.
class ShipSlot {
 public:
  ShipSlot(std::shared_ptr<ShipSession> session, std::shared_ptr<ShipOperation> operation)
      : session_(std::move(session)), operation_(std::move(operation)) {}
  ShipSlot(const ShipSlot&) = delete;
  ShipSlot& operator=(const ShipSlot&) = delete;
  ~ShipSlot() { session_->release(operation_); }

 private:
  std::shared_ptr<ShipSession> session_;
  std::shared_ptr<ShipOperation> operation_;
};

// Answers stop exactly when the operation's cancel flag is set.
class ShipGateControl : public errors::ShipControl {
 public:
  explicit ShipGateControl(std::shared_ptr<ShipOperation> operation)
      : operation_(std::move(operation)) {}
  bool check(errors::ShipStage, const std::filesystem::path&) override {
    return operation_->cancelled.load();
  }

 private:
  std::shared_ptr<ShipOperation> operation_;
};

}  // namespace quelt::ship
