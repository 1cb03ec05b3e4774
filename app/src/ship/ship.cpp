/*
 * Turns command arguments into answers: arguments that do not decode are refused, and the rest
 * goes to the plan builder, the engine or the session. A delivery or verification first becomes
 * the session's current operation, then runs under a slot that releases it on every return. The
 * engine receives a control that emits progress events and passes on the operation's cancel flag.
 * Ownership is checked before the engine runs and again before its result is shown, so a cancel
 * that comes late is still answered as a cancellation.
 */
#include "ship/ship.hpp"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "executor/executor.hpp"
#include "json/json.hpp"
#include "paths/paths.hpp"

namespace quelt::ship {
namespace {

using dispatch::Answer;

// Passes every checkpoint on to the operation's own control and reports the stage and path of
// the running operation whenever they change (per file and phase, not per block).
class ProgressControl : public errors::ShipControl {
 public:
  // `inner` and `shell` are kept as references, so both must outlive this object. Without
  // `entries`, as in a verification, both counters are sent as null.
  ProgressControl(errors::ShipControl& inner, shell::ShellPort& shell, std::string op_id,
                  std::optional<std::size_t> entries)
      : inner_(inner), shell_(shell), op_id_(std::move(op_id)), entries_(entries) {}

  bool check(errors::ShipStage stage, const std::filesystem::path& path) override {
    // Counted before the change test, so the event already carries the new number: the first such
    // checkpoint of a three-entry plan reports entry 1 of 3. A repeated checkpoint at this stage
    // counts too, even when it sends no event.
    if (stage == errors::ShipStage::between_entries) ++entry_;
    // `last_` is empty until the first checkpoint, so that one is reported whatever its stage and
    // path are.
    if (!last_ || last_->first != stage || last_->second != path) {
      last_ = std::pair(stage, path);
      json::Writer w;
      w.begin_object()
          .field("op_id", op_id_)
          .field("stage", errors::stage_text(stage))
          .field("path", paths::display(path));
      if (entries_) {
        w.field("entry", static_cast<std::uint64_t>(entry_))
            .field("entries", static_cast<std::uint64_t>(*entries_));
      } else {
        w.key("entry").null().key("entries").null();
      }
      w.end_object();
      shell_.emit(progress_event, w.take());
    }
    // Asked on repeated checkpoints as well, so a cancel in the middle of a long file is seen
    // although no event is sent.
    return inner_.check(stage, path);
  }

 private:
  errors::ShipControl& inner_;
  shell::ShellPort& shell_;
  std::string op_id_;
  std::optional<std::size_t> entries_;
  std::size_t entry_ = 0;
  std::optional<std::pair<errors::ShipStage, std::filesystem::path>> last_;
};

Answer error_of(std::string_view text) {
  return dispatch::error_answer(text);
}

// The count alone does not say what to move away, and a hidden file is easily missed: the
// refusal names the first few files.
std::string foreign_files_text(const errors::ForeignFiles& foreign, std::string_view text) {
  // With 12 paths the text names the first ten and ends in " and 2 more"; with exactly ten, all
  // are named and nothing is added.
  constexpr std::size_t named = 10;
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < foreign.paths.size() && i < named; ++i)
    shown.push_back(paths::display(foreign.paths[i]));
  std::string answer = fmt::format("{}: {}", text, fmt::join(shown, ", "));
  if (foreign.paths.size() > named) {
    answer += fmt::format(" and {} more", foreign.paths.size() - named);
  }
  return answer;
}

// The cached analysis of exactly this path text, copied out of the cache.
std::expected<analysis::Analysis, std::string> cached_analysis(qc::AnalysisCache& cache,
                                                               const std::string& path) {
  const auto record = cache.get(path);
  if (!record) return std::unexpected(std::string(run_qc_first));
  return *record;
}

// The delivery operation on its worker, under the slot of `operation`.
Answer run_delivery(const ShipContext& context, const std::shared_ptr<ShipOperation>& operation,
                    const ShipArgs& request, const std::string& out_dir, bool write,
                    bool allow_fail, bool no_stereo_ack, bool resume) {
  // Taken before anything can return: the command has already made the operation current, and only
  // this slot's destructor releases it. Being declared first, it is also destroyed last, after the
  // control and the plan.
  const ShipSlot slot(context.session, operation);
  if (auto owner = context.session->check_owner(operation); !owner) return error_of(owner.error());
  // The refusals have a fixed order: unknown profile, then no cached analysis, then empty folder.
  // A request with all three faults is answered with the profile text.
  const auto fields = normalise_fields(request);
  if (!fields) return error_of(fields.error());
  const auto analysis = cached_analysis(*context.cache, request.path);
  if (!analysis) return error_of(analysis.error());
  if (out_dir.empty()) return error_of(choose_delivery_folder);
  const auto profile = profile_id(request);
  if (!profile) return error_of(profile.error());
  // The request says whether to write, the engine whether to hold back: `write` false becomes
  // `dry_run` true.
  const artifacts::ShipOptions options{.qc_version = std::string(qc_version),
                                       .engine_version = std::string(engine_version),
                                       .dry_run = !write,
                                       .allow_fail = allow_fail,
                                       .resume = resume};
  // The plan is built afresh here, with the stereo acknowledgement from the request. `ship_plan`
  // plans without that acknowledgement, so the two plans can differ for the same master.
  const plan::Plan plan = plan::build_plan(
      {*analysis}, plan_inputs(request, *fields, *profile, *analysis, no_stereo_ack));
  // The last owner check before the engine is called; from here on a cancel reaches the run
  // through the control's checkpoints.
  if (auto owner = context.session->check_owner(operation); !owner) return error_of(owner.error());

  ShipGateControl gate(operation);
  ProgressControl control(gate, context.shell, operation->op_id, plan.entries.size());
  // A resume takes the same arguments as a first run; the engine function and the `resume` option
  // are what differ.
  const auto run = resume ? context.engine.resume : context.engine.ship;
  auto outcome = run(plan, out_dir, options, control);
  if (outcome) {
    // A cancel set after the engine's last checkpoint is caught here and answered as cancelled,
    // although the engine has returned an outcome.
    if (auto owner = context.session->check_owner(operation); !owner) {
      return error_of(owner.error());
    }
    return dispatch::json_text_answer(ship_view_json(*outcome, write));
  }
  const auto& error = outcome.error();
  const std::string text = errors::display(error);
  // The owner check and the engine's own error both give a text that begins with "ship cancelled",
  // whichever of them notices the cancel first.
  if (std::holds_alternative<errors::Cancelled>(error)) {
    return error_of(fmt::format("{}: {}", ship_cancelled, text));
  }
  if (std::holds_alternative<errors::SourceChanged>(error) ||
      std::holds_alternative<errors::SourceMissing>(error) ||
      std::holds_alternative<errors::Io>(error)) {
    // The view offers Resume; some of these (a folder that cannot be created, a full disk) will
    // fail again until the user acts, so it says why.
    if (auto owner = context.session->check_owner(operation); !owner) {
      return error_of(owner.error());
    }
    return dispatch::json_text_answer(incomplete_ship_view_json(text));
  }
  if (const auto* foreign = std::get_if<errors::ForeignFiles>(&error)) {
    return error_of(foreign_files_text(*foreign, text));
  }
  return error_of(text);
}

// Runs the verifier under the slot, as a delivery runs the executor. An outcome whose `ok` is
// false is still a normal answer with its view; error answers are for a lost or cancelled
// operation and for a verifier that returned no outcome.
Answer run_verification(const ShipContext& context, const std::shared_ptr<ShipOperation>& operation,
                        const std::string& sidecar_dir) {
  const ShipSlot slot(context.session, operation);
  if (auto owner = context.session->check_owner(operation); !owner) return error_of(owner.error());
  ShipGateControl gate(operation);
  ProgressControl control(gate, context.shell, operation->op_id, std::nullopt);
  const auto outcome = context.engine.verify(sidecar_dir, control);
  if (!outcome) {
    const std::string text = verify::display(outcome.error());
    if (outcome.error().kind == verify::VerifyErrorKind::cancelled) {
      return error_of(fmt::format("{}: {}", ship_cancelled, text));
    }
    return error_of(text);
  }
  if (auto owner = context.session->check_owner(operation); !owner) return error_of(owner.error());
  return dispatch::json_text_answer(verify_view_json(*outcome));
}

}  // namespace

ShipEngine core_ship_engine() {
  return ShipEngine{.ship = executor::ship_checked,
                    .resume = executor::ship_resume_checked,
                    .verify = verify::verify_checked};
}

Answer ship_profiles_command() {
  return dispatch::json_text_answer(profile_rows_json());
}

// A failed read already carries the finished answer, so it is moved out as it stands; a record
// that is read but does not decode is refused under the name `args`.
Answer ship_normalise_command(const dispatch::Args& args) {
  auto record = args.record("args");
  if (!record) return std::move(record.error());
  const auto request = decode_normalise_args(**record);
  if (!request) return args.refuse("args", request.error());
  const auto pair = ship_normalise(*request);
  if (!pair) return error_of(pair.error());
  return dispatch::json_text_answer(field_pair_json(*pair));
}

// Does not call `begin`, so the session does not refuse a plan while a delivery is running.
Answer ship_plan_command(qc::AnalysisCache& cache, const dispatch::Args& args) {
  auto record = args.record("args");
  if (!record) return std::move(record.error());
  const auto request = decode_ship_args(**record);
  if (!request) return args.refuse("args", request.error());
  const auto fields = normalise_fields(*request);
  if (!fields) return error_of(fields.error());
  const auto analysis = cached_analysis(cache, request->path);
  if (!analysis) return error_of(analysis.error());
  const auto planned = plan_from_cache(*request, *fields, *analysis);
  if (!planned) return error_of(planned.error());
  return dispatch::json_text_answer(plan_view_json(planned->plan, planned->hint));
}

// All arguments are read before `begin`, so a malformed request never becomes the current
// operation. After `begin`, `run_delivery` must follow at once, because its slot is what ends the
// operation.
Answer ship_execute_command(const ShipContext& context, const dispatch::Args& args) {
  auto record = args.record("args");
  if (!record) return std::move(record.error());
  const auto request = decode_ship_args(**record);
  if (!request) return args.refuse("args", request.error());
  auto out_dir = args.text("outDir");
  if (!out_dir) return std::move(out_dir.error());
  const auto write = args.boolean("write");
  if (!write) return write.error();
  const auto allow_fail = args.boolean("allowFail");
  if (!allow_fail) return allow_fail.error();
  const auto no_stereo_ack = args.boolean("noStereoAck");
  if (!no_stereo_ack) return no_stereo_ack.error();
  const auto resume = args.boolean("resume");
  if (!resume) return resume.error();
  auto op_id = args.text("opId");
  if (!op_id) return std::move(op_id.error());

  auto operation = context.session->begin(std::move(*op_id));
  if (!operation) return error_of(operation.error());
  return run_delivery(context, *operation, *request, *out_dir, *write, *allow_fail, *no_stereo_ack,
                      *resume);
}

// Follows the same order as a delivery: arguments first, then `begin`, then the run that owns the
// release.
Answer ship_verify_command(const ShipContext& context, const dispatch::Args& args) {
  auto sidecar_dir = args.text("sidecarDir");
  if (!sidecar_dir) return std::move(sidecar_dir.error());
  auto op_id = args.text("opId");
  if (!op_id) return std::move(op_id.error());
  auto operation = context.session->begin(std::move(*op_id));
  if (!operation) return error_of(operation.error());
  return run_verification(context, *operation, *sidecar_dir);
}

// An id that is not the running one gives the value false, not an error, since the operation may
// have ended just before.
Answer ship_cancel_command(ShipSession& session, const dispatch::Args& args) {
  const auto op_id = args.text("opId");
  if (!op_id) return op_id.error();
  return dispatch::value_answer(session.cancel(*op_id));
}

// The handlers hold copies of the shared pointers, so the session and the cache live as long as
// they do; `shell` is held by reference and must outlive them. Execute, verify and cancel share
// one session, which is how a cancel finds the running operation.
void register_ship_commands(dispatch::Dispatcher& dispatcher, shell::ShellPort& shell,
                            std::shared_ptr<ShipSession> session,
                            std::shared_ptr<qc::AnalysisCache> cache) {
  using dispatch::Args;
  const ShipContext context{.shell = shell,
                            .session = std::move(session),
                            .cache = std::move(cache),
                            .engine = core_ship_engine()};
  dispatcher.add("ship_profiles", [](const Args&) { return ship_profiles_command(); });
  dispatcher.add("ship_normalise", ship_normalise_command);
  dispatcher.add("ship_plan", [cache = context.cache](const Args& args) {
    return ship_plan_command(*cache, args);
  });
  dispatcher.add("ship_execute",
                 [context](const Args& args) { return ship_execute_command(context, args); });
  dispatcher.add("ship_verify",
                 [context](const Args& args) { return ship_verify_command(context, args); });
  dispatcher.add("ship_cancel", [session = context.session](const Args& args) {
    return ship_cancel_command(*session, args);
  });
}

}  // namespace quelt::ship
