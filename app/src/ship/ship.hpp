// The six ship commands: the profile list, the normalisation preview, the plan of a checked
// master, the delivery (or its dry run, or its resume), the verification of a delivery and the
// cancel of the running operation. Deliveries and verifications run one at a time under the
// ship session and report their checkpoints as "ship-progress" events.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "artifacts/artifacts.hpp"
#include "dispatch/answer.hpp"
#include "dispatch/args.hpp"
#include "dispatch/dispatcher.hpp"
#include "errors/errors.hpp"
#include "plan/plan.hpp"
#include "qc/qc.hpp"
#include "shell/shell.hpp"
#include "ship/glue.hpp"
#include "ship/session.hpp"
#include "ship/views.hpp"
#include "verify/verify.hpp"

namespace quelt::ship {

// The versions a delivery records.
inline constexpr std::string_view qc_version = "1.0.4";
inline constexpr std::string_view engine_version = "quelt-engine";

inline constexpr std::string_view run_qc_first = "run QC first";
// `ship_execute` with an empty `outDir`, which would deliver into the working folder.
inline constexpr std::string_view choose_delivery_folder = "choose a delivery folder";

// The event of a running operation, sent when its stage or path changes:
// {op_id, stage, path, entry, entries}; `entry` counts the plan entries begun (0 before the
// first), `entries` is the plan's entry count, both null for a verification.
inline constexpr std::string_view progress_event = "ship-progress";

// What a delivery and a verification run; tests hand in their own.
struct ShipEngine {
  using Run = std::function<std::expected<artifacts::ShipOutcome, errors::ShipError>(
      const plan::Plan& plan, const std::filesystem::path& out,
      const artifacts::ShipOptions& options, errors::ShipControl& control)>;
  Run ship;
  Run resume;
  std::function<std::expected<verify::VerifyOutcome, verify::VerifyError>(
      const std::filesystem::path& sidecar, errors::ShipControl& control)>
      verify;
};

// The executor, its resume and the verifier of the ship core.
ShipEngine core_ship_engine();

// What the commands share.
struct ShipContext {
  shell::ShellPort& shell;
  std::shared_ptr<ShipSession> session;
  std::shared_ptr<qc::AnalysisCache> cache;
  ShipEngine engine;
};

dispatch::Answer ship_profiles_command();
dispatch::Answer ship_normalise_command(const dispatch::Args& args);
// {args} → PlanView; "run QC first" when the cache holds nothing under `args.path`, after the
// profile has been accepted.
dispatch::Answer ship_plan_command(qc::AnalysisCache& cache, const dispatch::Args& args);
// {args, outDir, write, allowFail, noStereoAck, resume, opId} → ShipView.
dispatch::Answer ship_execute_command(const ShipContext& context, const dispatch::Args& args);
// {sidecarDir, opId} → VerifyView.
dispatch::Answer ship_verify_command(const ShipContext& context, const dispatch::Args& args);
// {opId} → whether the running operation had that id and is now cancelled.
dispatch::Answer ship_cancel_command(ShipSession& session, const dispatch::Args& args);

void register_ship_commands(dispatch::Dispatcher& dispatcher, shell::ShellPort& shell,
                            std::shared_ptr<ShipSession> session,
                            std::shared_ptr<qc::AnalysisCache> cache);

}  // namespace quelt::ship
