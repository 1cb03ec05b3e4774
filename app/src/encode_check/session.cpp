/*
 * Runs one capture at a time and keeps the report section of the last one published.
 * encode_run_command claims the session with try_start and calls run_body, whose RunSlot gives the
 * session back on every way out. The shared control pointer is the run's identity: the session
 * compares it with the current one before it lets a run go on, publish or clear anything.
 * Cancelling only signals through that control, and the run itself then unwinds.
 */
#include "encode_check/session.hpp"

#include <exception>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "encode/report/report.hpp"
#include "json/json.hpp"

namespace quelt::encode_check {

// Claims the session for this control. The gate is asked only when no capture is current, and
// nothing is changed until it agrees, so a refused start leaves an earlier section in place. A
// successful start drops that section at once, and section_for finds nothing until the new run
// publishes.
std::expected<void, std::string> EncodeSession::try_start(const Control& control) {
  auto state = state_.lock();
  if (state->current) return std::unexpected(std::string("a capture is already running"));
  auto slot = gate_.begin(run_gate::RunKind::encode_check);
  if (!slot) return std::unexpected(std::move(slot.error()));
  state->published.reset();
  state->current = control;
  state->slot = std::move(*slot);
  return {};
}

// Cancellation is tested first, so a cancelled run reports that reason. The result holds only for
// the moment, since the lock is released on return; that is why it is asked again after the
// capture.
std::expected<void, std::string> EncodeSession::check_owner(const Control& control) {
  if (control->is_cancelled()) return std::unexpected(std::string("capture cancelled"));
  auto state = state_.lock();
  if (state->current != control) return std::unexpected(std::string("capture ownership lost"));
  return {};
}

// The ownership test and the store happen under one lock, so the session cannot change hands
// between them. Master and section are replaced as a pair, which keeps a section from standing
// under another run's master.
std::expected<void, std::string> EncodeSession::publish(const Control& control, std::string master,
                                                        std::string section) {
  if (control->is_cancelled()) return std::unexpected(std::string("capture cancelled"));
  auto state = state_.lock();
  if (state->current != control) return std::unexpected(std::string("capture ownership lost"));
  state->published.emplace(std::move(master), std::move(section));
  return {};
}

// Ends the claim of a failed run: later check_owner and publish calls with this control are
// refused. A control that is no longer current changes nothing, so a late failure cannot wipe a
// newer run's section. The current pointer stays set until RunSlot clears it.
void EncodeSession::invalidate_run(const Control& control) {
  auto state = state_.lock();
  if (state->current != control) return;
  control->cancel();
  state->published.reset();
}

// The current run stays in place after the signal, so a new start is refused until the cancelled
// run has ended. The published section is dropped even when nothing is running, in which case the
// result is false.
bool EncodeSession::cancel() {
  auto state = state_.lock();
  state->published.reset();
  if (!state->current) return false;
  state->current->cancel();
  return true;
}

bool EncodeSession::is_running() {
  return static_cast<bool>(state_.lock()->current);
}

std::optional<std::string> EncodeSession::section_for(std::string_view master) {
  auto state = state_.lock();
  // The master is compared as text with the path the run was given, so another spelling of the
  // same path finds nothing.
  if (!state->published || state->published->first != master) return std::nullopt;
  return state->published->second;
}

// Frees the session at the end of a run, unless the state already belongs to another control. The
// pointer and the gate slot go under the same lock, so try_start never meets one without the
// other.
EncodeSession::RunSlot::~RunSlot() {
  auto state = session_->state_.lock();
  if (state->current != control_) return;
  state->current.reset();
  state->slot.reset();
}

std::string progress_payload(std::string_view run_id, double done, double total) {
  json::Writer w;
  // The writer gives null for a number that is not finite.
  w.begin_object()
      .key("run_id")
      .value(run_id)
      .key("done_seconds")
      .value(done)
      .key("total_seconds")
      .value(total)
      .end_object();
  return w.take();
}

std::string log_payload(std::string_view run_id, std::string_view line) {
  json::Writer w;
  w.begin_object().key("run_id").value(run_id).key("line").value(line).end_object();
  return w.take();
}

namespace {

// The dump throws when a text is not valid UTF-8, and capture_and_compare turns that exception
// into an error text.
std::string outcome_json(const json::Json& report, bool blocked) {
  json::Json outcome = json::Json::object();
  outcome["report"] = report;
  outcome["blocked"] = blocked;
  return outcome.dump();
}

// Covers a run from the helper lookup to the published section. Ownership is tested before the
// lookup and after the capture, so a run cancelled while capturing is not compared.
std::expected<std::string, std::string> capture_and_compare(
    EncodeSession& session, const Control& control, const RunRequest& request,
    const RunSteps& steps, const Emit& emit, const encode::run::ScratchCapture& scratch,
    const encode::types::MasterPcm& master) {
  if (auto owner = session.check_owner(control); !owner) return std::unexpected(owner.error());
  auto helper = steps.find_helper();
  if (!helper) return std::unexpected(helper.error().text());

  const auto on_line = [&](std::string_view line) {
    try {
      // A line that parses as progress goes out as its two numbers; any other line is passed on as
      // log text.
      if (const auto progress = encode::helper::parse_progress(line)) {
        emit("encode-progress",
             progress_payload(request.run_id, progress->first, progress->second));
      } else {
        emit("encode-log", log_payload(request.run_id, line));
      }
    } catch (const std::exception&) {
      // An event that cannot be sent is dropped; the capture goes on.
    }
  };
  auto sidecar =
      encode::helper::capture_with_playtap_at(*helper, request.encoded, request.device,
                                              scratch.path(), steps.stall_limit, *control, on_line);
  if (!sidecar) {
    session.invalidate_run(control);
    // The capture's own error text is returned even if a cancel came in meanwhile, because
    // ownership is tested again only after a successful capture.
    return std::unexpected(sidecar.error().text());
  }
  if (auto owner = session.check_owner(control); !owner) return std::unexpected(owner.error());

  auto compared = steps.compare(master, scratch.path(), *sidecar);
  if (!compared) {
    session.invalidate_run(control);
    return std::unexpected(compared.error().text());
  }
  // The comparison has two levels of failure. An outer one has already ended the run above; an
  // inner one is turned into a report here, then answered and published like a normal one.
  const encode::report::EncodeReport report = compared->has_value()
                                                  ? std::move(**compared)
                                                  : encode::run::blocked_report(compared->error());

  std::string outcome;
  try {
    outcome = outcome_json(encode::report::to_json(report), !report.blocks.empty());
  } catch (const json::Json::exception& e) {
    return std::unexpected(fmt::format("serialize report: {}", e.what()));
  }
  // Publishing comes after serializing, so a report that cannot be written as JSON leaves no
  // section behind.
  if (auto published =
          session.publish(control, request.adm, encode::report::render_html_section(report));
      !published) {
    return std::unexpected(published.error());
  }
  return outcome;
}

}  // namespace

// Carries out a run that try_start has already accepted with this same control. Each failing step
// returns its own text, and the slot's destructor frees the session then too, as it does when an
// exception passes through.
std::expected<std::string, std::string> run_body(const std::shared_ptr<EncodeSession>& session,
                                                 const Control& control, const RunRequest& request,
                                                 const RunSteps& steps, const Emit& emit) {
  // Declared first, so it goes last: the scratch files are gone before the session is free.
  const EncodeSession::RunSlot slot(session, control);
  if (auto owner = session->check_owner(control); !owner) return std::unexpected(owner.error());
  // A file the helper cannot play is named before the master is rendered and the helper started.
  if (auto encoded = steps.check_encoded(request.encoded); !encoded) {
    return std::unexpected(encoded.error().text());
  }

  auto temp = steps.temp_dir();
  if (!temp) return std::unexpected(temp.error().text());
  auto scratch = encode::run::ScratchCapture::create(*temp, request.run_id);
  if (!scratch) return std::unexpected(scratch.error().text());

  auto master = steps.open_master(request.adm);
  if (!master) return std::unexpected(master.error().text());
  // Opening can succeed without yielding a master. That is an outcome and not an error: it is
  // answered with blocked set to true, its section is published, and the helper is not looked up.
  if (!*master) {
    const std::string outcome =
        outcome_json(encode::report::no_render_plan_document(request.adm), true);
    if (auto published = session->publish(control, request.adm,
                                          encode::report::no_render_plan_html_section(request.adm));
        !published) {
      return std::unexpected(published.error());
    }
    return outcome;
  }
  return capture_and_compare(*session, control, request, steps, emit, *scratch, **master);
}

dispatch::Answer encode_run_command(const std::shared_ptr<EncodeSession>& session,
                                    const RunSteps& steps, const Emit& emit,
                                    const dispatch::Args& args) {
  RunRequest request;
  // The first argument in this order that is missing or not a text decides the refusal, before the
  // session is claimed. The key is runId here but run_id in the event payloads.
  for (auto [key, into] :
       {std::pair{"adm", &request.adm}, std::pair{"encoded", &request.encoded},
        std::pair{"device", &request.device}, std::pair{"runId", &request.run_id}}) {
    auto value = args.text(key);
    if (!value) return std::move(value.error());
    *into = std::move(*value);
  }
  // Made anew for each call, since its pointer is what tells this run from any other.
  const auto control = std::make_shared<encode::helper::CaptureControl>();
  if (auto started = session->try_start(control); !started) {
    return dispatch::error_answer(started.error());
  }
  // Must follow a successful start directly: until run_body builds its RunSlot, nothing would
  // release the session on an early return.
  auto outcome = run_body(session, control, request, steps, emit);
  if (!outcome) return dispatch::error_answer(outcome.error());
  return dispatch::json_text_answer(std::move(*outcome));
}

// Sets only the two steps that need the shell; the rest keep what RunSteps starts with. Both
// closures refer to the shell, so it must outlive every copy of the steps.
RunSteps shell_steps(const shell::ShellPort& shell) {
  RunSteps steps;
  steps.find_helper = [&shell]() {
    // A failure to get the executable's path is not an error here; the lookup goes on without one.
    auto executable = shell.executable_path();
    return encode::helper::find_playtap(encode::helper::PlaytapLookup::from_process(
        executable ? std::optional(*executable) : std::nullopt));
  };
  steps.temp_dir = [&shell]() { return shell.temp_dir(); };
  return steps;
}

void register_encode_commands(dispatch::Dispatcher& dispatcher, shell::ShellPort& shell,
                              std::shared_ptr<EncodeSession> session) {
  const RunSteps steps = shell_steps(shell);
  // The helper is looked up on each call rather than once at registration.
  dispatcher.add("encode_devices", [steps](const dispatch::Args& /*args*/) {
    auto helper = steps.find_helper();
    if (!helper) return dispatch::error_answer(helper.error().text());
    auto devices = encode::helper::list_devices_at(*helper);
    if (!devices) return dispatch::error_answer(devices.error().text());
    return dispatch::json_text_answer(encode::helper::devices_json(*devices));
  });
  dispatcher.add("encode_run", [session, steps, &shell](const dispatch::Args& args) {
    const Emit emit = [&shell](std::string_view event, std::string payload) {
      shell.emit(event, std::move(payload));
    };
    return encode_run_command(session, steps, emit, args);
  });
  dispatcher.add("encode_cancel", [session](const dispatch::Args& /*args*/) {
    // Answers true only when there was a run to signal, without waiting for it to end.
    return dispatch::value_answer(session->cancel());
  });
}

}  // namespace quelt::encode_check
