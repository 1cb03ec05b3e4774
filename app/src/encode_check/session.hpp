// The encode check's side of the backend: the session that allows one capture at a time and
// keeps the last published result for the report export, the body of one run (render the
// master, capture with the helper, compare, publish), and the commands encode_devices,
// encode_run and encode_cancel with the events "encode-progress" and "encode-log".
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "dispatch/answer.hpp"
#include "dispatch/args.hpp"
#include "dispatch/dispatcher.hpp"
#include "encode/helper/helper.hpp"
#include "encode/run/run.hpp"
#include "locking/recovering_mutex.hpp"
#include "run_gate/run_gate.hpp"
#include "shell/shell.hpp"

namespace quelt::encode_check {

using Control = std::shared_ptr<encode::helper::CaptureControl>;

// One per application. `current` is the control of the capture that runs (its identity is the
// run's identity), which holds a slot of the run gate; `published` the master path text and
// HTML section of the last finished run.
class EncodeSession {
 public:
  explicit EncodeSession(run_gate::RunGate& gate) : gate_(gate) {}

  // Refused while a run is current ("a capture is already running"), then with the gate's
  // refusal; else drops the published result and makes `control` current.
  std::expected<void, std::string> try_start(const Control& control);
  // "capture cancelled" when the run was cancelled, "capture ownership lost" when it is no
  // longer the current one.
  std::expected<void, std::string> check_owner(const Control& control);
  // The same tests, then keeps (master, section) as the published result.
  std::expected<void, std::string> publish(const Control& control, std::string master,
                                           std::string section);
  // A failed capture or comparison of the current run: cancels it and drops the published
  // result. The run stays current until its slot goes away.
  void invalidate_run(const Control& control);
  // Drops the published result and cancels the current run; whether there was one.
  bool cancel();
  bool is_running();
  // The published section when it was published for exactly this master path text.
  std::optional<std::string> section_for(std::string_view master);

  // Held by a run body for its whole length: clears `current` and gives its gate slot back
  // when it goes away, if the run is still the current one.
  class RunSlot {
   public:
    RunSlot(std::shared_ptr<EncodeSession> session, Control control)
        : session_(std::move(session)), control_(std::move(control)) {}
    RunSlot(const RunSlot&) = delete;
    RunSlot& operator=(const RunSlot&) = delete;
    ~RunSlot();

   private:
    std::shared_ptr<EncodeSession> session_;
    Control control_;
  };

 private:
  struct State {
    Control current{};
    run_gate::Slot slot{};  // held exactly while `current` is set
    std::optional<std::pair<std::string, std::string>> published{};
  };
  // A failure inside the lock drops the published result. The current run and its slot stay:
  // they change together by moves that cannot fail, and the run's RunSlot gives them back.
  static void recover(State& state) noexcept { state.published.reset(); }

  run_gate::RunGate& gate_;
  locking::RecoveringMutex<State> state_{"encode session", recover};
};

// How long the helper may stay silent on standard error before the capture is stopped.
inline constexpr std::chrono::seconds capture_stall_limit{30};

// The steps of a run that reach outside: the real ones by default, fakes in tests.
struct RunSteps {
  std::function<std::expected<void, Error>(const std::filesystem::path&)> check_encoded =
      encode::helper::check_encoded;
  std::function<std::expected<std::optional<encode::types::MasterPcm>, Error>(
      const std::filesystem::path&)>
      open_master = encode::run::open_master;
  std::function<std::expected<std::filesystem::path, Error>()> find_helper;
  std::function<std::expected<encode::compare::Comparison, Error>(
      const encode::types::MasterPcm&, const std::filesystem::path&, const std::filesystem::path&)>
      compare = encode::run::compare;
  std::function<std::expected<std::filesystem::path, Error>()> temp_dir;
  std::chrono::milliseconds stall_limit = capture_stall_limit;
};

// The four arguments of encode_run.
struct RunRequest {
  std::string adm;
  std::string encoded;
  std::string device;
  std::string run_id;
};

// Sends one event to the page: its name and its JSON payload.
using Emit = std::function<void(std::string_view event, std::string payload_json)>;

// The payloads of the two events.
std::string progress_payload(std::string_view run_id, double done, double total);
std::string log_payload(std::string_view run_id, std::string_view line);

// The body of one run that `try_start` accepted: the EncodeOutcome's JSON text
// ({"report", "blocked"}) or the error text. The scratch files are gone and the session is free
// again when it returns.
std::expected<std::string, std::string> run_body(const std::shared_ptr<EncodeSession>& session,
                                                 const Control& control, const RunRequest& request,
                                                 const RunSteps& steps, const Emit& emit);

// encode_run: starts the run (refusals answer at once), then runs the body.
dispatch::Answer encode_run_command(const std::shared_ptr<EncodeSession>& session,
                                    const RunSteps& steps, const Emit& emit,
                                    const dispatch::Args& args);

// The real steps for a shell: the helper beside the shell's executable (or as configured), the
// shell's private temporary folder.
RunSteps shell_steps(const shell::ShellPort& shell);

// Registers encode_devices, encode_run and encode_cancel.
void register_encode_commands(dispatch::Dispatcher& dispatcher, shell::ShellPort& shell,
                              std::shared_ptr<EncodeSession> session);

}  // namespace quelt::encode_check
