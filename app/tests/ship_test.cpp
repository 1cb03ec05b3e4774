// The ship session, the request glue, the views, and the six ship commands through the
// dispatcher on generated masters with DAMF sets.
#include "ship/ship.hpp"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <nlohmann/json.hpp>
#include <sys/ioctl.h>
#include <unistd.h>

#include "app/app.hpp"
#include "error/error.hpp"
#include "executor/executor.hpp"
#include "fake_shell.hpp"
#include "run_gate/run_gate.hpp"
#include "support/damf.hpp"
#include "support/dispatch_call.hpp"
#include "support/passing_master.hpp"
#include "support/programs.hpp"
#include "support/temp_dir.hpp"

namespace quelt::ship {
namespace {

using json::Json;

// ---- Session ----

TEST(ShipSession, OneOperationAtATimeAndCancelByExactId) {
  // ShipSession takes the gate by reference and claims its ship count there, so one gate object
  // lets the test watch both sides of each begin and release.
  run_gate::RunGate gate;
  ShipSession session(gate);
  // The empty id is a usable operation id, as a later test shows, so an idle session must refuse
  // it and not take it for a match with "nothing running".
  EXPECT_FALSE(session.cancel(""));
  EXPECT_FALSE(session.is_running());

  auto first = session.begin("ship-1");
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(session.is_running());
  // A refused begin leaves the running operation untouched: the id it asked for is not adopted,
  // which is why cancelling "ship-2" on the next line finds nothing.
  EXPECT_EQ(session.begin("ship-2").error(), already_running);
  EXPECT_FALSE(session.cancel("ship-2"));
  // Ids are compared whole and untrimmed, so one trailing space is already a different id. The
  // owner check after this shows that neither failed cancel marked the operation.
  EXPECT_FALSE(session.cancel("ship-1 "));
  EXPECT_TRUE(session.check_owner(*first).has_value());
  EXPECT_TRUE(session.cancel("ship-1"));
  EXPECT_TRUE(session.cancel("ship-1"));  // again: still true
  EXPECT_EQ(session.check_owner(*first).error(), ship_cancelled);

  // Release does two things that must stay together: it frees the session for the next begin and
  // lowers the gate's ship count back to 0.
  session.release(*first);
  EXPECT_FALSE(session.is_running());
  EXPECT_EQ(gate.held(run_gate::RunKind::ship), 0u);
  // The same id is used again on purpose. From here on, first and second differ just by their
  // slots, so the checks below fail if ownership is decided by comparing ids.
  auto second = session.begin("ship-1");  // an id may come back once its operation ended
  ASSERT_TRUE(second.has_value());
  session.release(*first);  // an old slot does not clear a newer operation
  EXPECT_TRUE(session.is_running());
  // The cancelled slot goes on answering ship_cancelled after its release and even while a newer
  // operation runs. Compare the last check of this test: a slot released without a cancel answers
  // ownership_lost.
  EXPECT_EQ(session.check_owner(*first).error(), ship_cancelled);
  {
    // This slot carries the running operation and the same gate but a different session. Its
    // destruction at the closing brace must neither end the operation in the first session nor
    // lower the shared gate's count, which the next two checks confirm.
    const ShipSlot slot(std::make_shared<ShipSession>(gate), *second);  // another session's slot
  }
  EXPECT_TRUE(session.check_owner(*second).has_value());
  EXPECT_EQ(gate.held(run_gate::RunKind::ship), 1u);
  session.release(*second);
  EXPECT_EQ(gate.held(run_gate::RunKind::ship), 0u);
  EXPECT_EQ(session.check_owner(*second).error(), ownership_lost);
}

TEST(ShipSession, RefusesWhileAnUpdateInstalls) {
  run_gate::RunGate gate;
  ShipSession session(gate);
  {
    // The claim lives as long as this scope. Its destructor gives the install right back, which is
    // what lets the begin after the brace succeed.
    const auto claim = gate.begin_install();
    ASSERT_TRUE(claim.has_value());
    EXPECT_EQ(session.begin("ship-1").error(), run_gate::update_installing);
    EXPECT_FALSE(session.is_running());
  }
  auto op = session.begin("ship-1");
  ASSERT_TRUE(op.has_value());
  // The exclusion works in both directions, with a different code for each: a running ship makes
  // the install busy, and a running install makes the ship answer update_installing.
  EXPECT_EQ(gate.begin_install().error(), run_gate::busy_code);
  session.release(*op);
  // This claim succeeds because the release just before emptied the gate, and it stays held to the
  // end of the test, so the last begin is refused.
  const auto claim = gate.begin_install();
  ASSERT_TRUE(claim.has_value());
  EXPECT_EQ(session.begin("ship-2").error(), run_gate::update_installing);
}

TEST(ShipGateControl, StopsExactlyWhenCancelled) {
  run_gate::RunGate gate;
  ShipSession session(gate);
  // An operation with an empty id is a full operation: it begins, owns its slot and can be
  // cancelled by that same empty id.
  auto op = session.begin("");
  ASSERT_TRUE(op.has_value());
  ShipGateControl control(*op);
  // A result of true asks the caller to stop and false lets it go on. The stage and path differ
  // between the two checks, but what turns the answer is the cancel between them.
  EXPECT_FALSE(control.check(errors::ShipStage::copying, "/x"));
  EXPECT_TRUE(session.cancel(""));
  EXPECT_TRUE(control.check(errors::ShipStage::between_entries, "/y"));
}

// ---- Glue ----

Json request(const std::string& path, Json changes = Json::object()) {
  // The base record decodes as it stands: the required fields hold values and the optional ones
  // are an explicit null. Each test then names just the fields that matter to it.
  Json args = {{"path", path},
               {"profile", "sony-music-atmos"},
               {"artist", "My Artist"},
               {"product_title", "My Album"},
               {"product_number", nullptr},
               {"track_no", 1},
               {"track_title", "My Song"},
               {"damf_dir", nullptr},
               {"stereo_ref", nullptr},
               {"mixer_initials", nullptr},
               {"studio_location", nullptr},
               {"delivery_date", nullptr},
               {"resubmission", nullptr}};
  for (const auto& [key, value] : changes.items()) {
    // JSON null is itself a value under test, so it cannot also mean a key that is left out. The
    // marker text does that: {"track_no", "<absent>"} erases the key and yields "missing field",
    // while {"artist", null} keeps it and yields "invalid type".
    if (value == "<absent>") {
      args.erase(key);
    } else {
      args[key] = value;
    }
  }
  return args;
}

TEST(ShipArgsDecoding, OptionalFieldsAndRefusals) {
  // Each change probes one rule: an empty text, a text of blanks, a text with blanks around it, a
  // number in range, and a key the record does not define, which is ignored and not refused.
  const auto decoded = decode_ship_args(request("/m.wav", {{"product_number", ""},
                                                           {"mixer_initials", "   "},
                                                           {"studio_location", " AB "},
                                                           {"resubmission", 3},
                                                           {"extra", true}}));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  const auto fields = normalise_fields(*decoded);
  ASSERT_TRUE(fields.has_value());
  // An empty product number stays present as a pair of empty texts, while a null one, checked at
  // the end of this group, gives no value at all. Code that merges the two cases breaks this
  // difference.
  EXPECT_EQ(fields->product_number, (fields::FieldPair{"", ""}));
  // Mixer initials made of blanks alone count as not given, unlike the empty product number above.
  EXPECT_EQ(fields->mixer_initials, std::nullopt);
  ASSERT_TRUE(fields->studio_location.has_value());
  // The original keeps the blanks exactly as typed, so trimming may affect the normalised half of
  // the pair but not this one.
  EXPECT_EQ(fields->studio_location->original, " AB ");
  EXPECT_EQ(decoded->resubmission, 3u);
  EXPECT_EQ(normalise_fields(*decode_ship_args(request("/m.wav"))).value().product_number,
            std::nullopt);

  struct Case {
    const char* name;
    Json args;
    const char* error;
  };
  const Json missing = "<absent>";
  // The numbers sit where a u32 stops: -3 is an integer below the range, 2.5 is no integer at all
  // and so gets "invalid type" and not "invalid value", and 4294967296 is 2^32, one more than the
  // largest u32, 4294967295.
  const Case cases[] = {
      {"missing track number", request("/m", {{"track_no", missing}}), "missing field `track_no`"},
      {"negative track number", request("/m", {{"track_no", -3}}),
       "invalid value: integer `-3`, expected u32"},
      {"fraction", request("/m", {{"track_no", 2.5}}),
       "invalid type: floating point `2.5`, expected u32"},
      {"too large", request("/m", {{"resubmission", 4294967296}}),
       "invalid value: integer `4294967296`, expected u32"},
      {"wrong type", request("/m", {{"artist", nullptr}}), "invalid type: null, expected a string"},
      {"not a record", Json::array(), "invalid type: sequence, expected struct ShipArgs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only decoding runs here. The path "/m" need not exist, because these refusals come from the
    // shape of the record and not from the file system.
    const auto refused = decode_ship_args(c.args);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), c.error);
  }
}

TEST(ShipNormalise, TheFieldNameChangesNothingAndTheProfileMustParse) {
  const auto artist =
      ship_normalise({.profile = "sony-music-atmos", .field = "artist", .value = "my band"});
  const auto other =
      ship_normalise({.profile = "sony-music-atmos", .field = "delivery_date", .value = "my band"});
  ASSERT_TRUE(artist.has_value());
  // The comparison covers the whole result, so the original and the normalised text must both be
  // the same for "artist" and "delivery_date".
  EXPECT_EQ(artist, other);
  EXPECT_EQ(artist->original, "my band");
  EXPECT_EQ(artist->normalised, "MyBand");
  // The profile id must match one of the listed ids in full; "Sony" is not taken as a short form.
  // The refusal repeats the given id and lists the accepted ones in a fixed order.
  EXPECT_EQ(ship_normalise({.profile = "Sony", .field = "", .value = ""}).error(),
            "unknown profile id \"Sony\" (available: sony-music-atmos | dolby-generic | umg-atmos "
            "| umg-archival | distributor-generic)");
}

// A checked master with a DAMF set beside it, and its analysis.
struct Master {
  // Must be declared before path: members are initialised in declaration order, and path is the
  // result of writing the master into this folder.
  test::TempDir temp;
  std::filesystem::path path;

  // The start timecode 00:00:10.50000 is 10.5 seconds. The DAMF set goes into a folder of its own
  // next to masters, under the same stem "Song", and requests that want it name that folder as
  // damf_dir.
  Master() : path(temp.write("masters/Song.wav", test::adm_master("00:00:10.50000"))) {
    test::write_damf_set(temp / "damf", "Song");
  }

  // With no argument the analysis carries no stereo reference, so a plan made from it has no
  // stereo evidence. A path makes it an analysis that was synced with that reference.
  analysis::Analysis analysis(std::optional<std::string> synced_with = std::nullopt) const {
    return test::passing_analysis(path, std::move(synced_with));
  }
};

TEST(PlanFromCache, StereoReferenceInEffectAndItsHint) {
  const Master m;
  struct Case {
    const char* name;
    Json stereo_ref;
    std::optional<std::string> synced_with;
    bool evidence;
    bool hint;
  };
  // The rule the rows spell out: evidence comes from the analysis alone, and the hint appears when
  // the request names a reference that the analysis was not synced with. An empty text counts as
  // naming one; null does not.
  const Case cases[] = {
      {"no reference anywhere", nullptr, std::nullopt, false, false},
      {"the analysis's own reference", nullptr, "/refs/stereo.wav", true, false},
      {"a reference the analysis was not synced with", "/refs/other.wav", std::nullopt, false,
       true},
      {"an empty reference is still one", "", std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto args = decode_ship_args(request(m.path.string(), {{"stereo_ref", c.stereo_ref}}));
    ASSERT_TRUE(args.has_value());
    const auto planned =
        plan_from_cache(*args, *normalise_fields(*args), m.analysis(c.synced_with));
    ASSERT_TRUE(planned.has_value());
    // Asking for "/refs/other.wav" does not create evidence. The plan stays without stereo data,
    // and the hint tells the caller that the check has to be run again with that reference.
    EXPECT_EQ(planned->plan.stereo.has_value(), c.evidence);
    EXPECT_EQ(planned->hint.has_value(), c.hint);
    const auto view = Json::parse(plan_view_json(planned->plan, planned->hint));
    // Without a hint the key is left out of the view altogether, not set to null, so a reader has
    // to test for its presence.
    EXPECT_EQ(view.contains("stereo_rehint"), c.hint);
    if (c.hint) {
      EXPECT_EQ(view["stereo_rehint"], stereo_rehint);
    }
  }
}

// ---- Views ----

std::vector<std::string> keys_of(const Json& object) {
  // The lists compared with this result are not in alphabetical order, so Json here keeps keys in
  // the order of the text. Comparing the vectors therefore checks both which keys there are and
  // their order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items())
    keys.push_back(key);
  return keys;
}

TEST(PlanView, BlockerKindsAndContexts) {
  // JSON has no way to write NaN. The stereo blocker below carries one as its offset, and the view
  // must turn it into null and still keep the correlation of 0.4.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    plan::Blocker blocker;
    const char* kind;
    const char* context;
  };
  // The context holds the blocker's data as an object, or null where there is nothing to add. The
  // reason "x" of NoQcEvidence stays out of its context, while DamfUnreadable does pass its reason
  // on.
  const Case cases[] = {
      {plan::NoQcEvidence{.why = "x"}, "no_qc_evidence", "null"},
      {plan::NoStereoEvidence{}, "no_stereo_evidence", "null"},
      {plan::QcFail{.fail_items = {"True peak", "Integrated loudness"}}, "qc_fail",
       R"({"fail_items":["True peak","Integrated loudness"]})"},
      {plan::StereoOutOfTolerance{.offset_ms = nan, .peak_correlation = 0.4},
       "stereo_out_of_tolerance", R"({"offset_ms":null,"peak_correlation":0.4})"},
      {plan::DamfMismatch{.adm_start_secs = 10.5, .damf_offset_secs = 3.0}, "damf_mismatch",
       R"({"adm_start_secs":10.5,"damf_offset_secs":3.0})"},
      {plan::DamfUnreadable{.why = "damf file unreadable"}, "damf_unreadable",
       R"({"why":"damf file unreadable"})"},
      {plan::DamfMissing{}, "damf_missing", "null"},
      {plan::DamfAmbiguous{.count = 3}, "damf_ambiguous", R"({"count":3})"},
      {plan::SourceChanged{}, "source_changed", "null"},
      {plan::SourceMissing{}, "source_missing", "null"},
      {plan::MissingRequiredField{.field = profile::ProfileField::product_title},
       "missing_required_field", R"({"field":"product-title"})"},
      {plan::NamingViolation{.name = "_x.wav", .rule = "no underscore"}, "naming_violation",
       R"({"name":"_x.wav","rule":"no underscore"})"},
  };
  plan::Plan plan;
  // All the blockers go into one plan in table order, so row i of the view belongs to case i. A
  // view that sorted or merged blockers would fail the loop below.
  for (const auto& c : cases)
    plan.blocked.push_back(plan::GateBlocked{.blocker = c.blocker});
  plan.output = plan::PlanOutput::blocked;
  const auto view = Json::parse(plan_view_json(plan, std::nullopt));
  EXPECT_EQ(keys_of(view),
            (std::vector<std::string>{"profile", "root", "entries", "blocked", "warnings",
                                      "fields_snapshot", "output", "qc", "stereo",
                                      "overridable_by_allow_fail", "resumable"}));
  EXPECT_EQ(view["output"], "blocked");
  EXPECT_EQ(view["resumable"], true);
  EXPECT_EQ(view["overridable_by_allow_fail"], false);
  // This has to be an ASSERT: the loop indexes the rows by case number and would run past the end
  // if the view held fewer.
  ASSERT_EQ(view["blocked"].size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].kind);
    const auto& row = view["blocked"][i];
    EXPECT_EQ(keys_of(row), (std::vector<std::string>{"kind", "display", "context"}));
    EXPECT_EQ(row["kind"], cases[i].kind);
    EXPECT_EQ(row["display"], plan::gate_text(plan.blocked[i]));
    // Comparing the dumped text also pins the number format: 3.0 must stay "3.0" and must not
    // shrink to the integer 3.
    EXPECT_EQ(row["context"].dump(), cases[i].context);
  }
}

TEST(PlanView, EvidenceKeysInByteOrder) {
  plan::Plan plan;
  // The initialiser starts with spec_id, yet the expected text starts with fail_items: inside the
  // evidence objects keys are sorted by name, whereas the top level of the view keeps an order of
  // its own.
  plan.qc =
      manifest::EntryQc{.spec_id = "sony-music",
                        .overall = "Warn",
                        .fail_items = {},
                        .warn_items = {{.name = "LFE", .interpretation = "expected-by-profile"}}};
  plan.stereo = manifest::EntryStereo{.offset_ms = 1.5, .peak_correlation = 0.9, .ref_path = "r"};
  // The raw text is searched, not a parsed value, so that key order and spacing are part of what
  // is checked.
  const std::string view = plan_view_json(plan, std::nullopt);
  EXPECT_NE(view.find(R"("qc":{"fail_items":[],"overall":"Warn","spec_id":"sony-music",)"
                      R"("warn_items":[{"interpretation":"expected-by-profile","name":"LFE"}]})"),
            std::string::npos)
      << view;
  EXPECT_NE(view.find(R"("stereo":{"offset_ms":1.5,"peak_correlation":0.9,"ref_path":"r"})"),
            std::string::npos)
      << view;
}

TEST(ShipView, StatusWordsAndWrote) {
  struct Case {
    manifest::ManifestStatus status;
    bool write;
    const char* shown;
    const char* manifest_status;
    bool wrote;
  };
  using enum manifest::ManifestStatus;
  // Two statuses share the word "blocked", so manifest_status is what tells incomplete from
  // blocked. wrote needs both a complete manifest and the write flag: incomplete with write set
  // still says false, even though such a run may have been asked to write.
  const Case cases[] = {
      {complete, true, "ready", "complete", true},
      {complete, false, "ready", "complete", false},
      {incomplete, true, "blocked", "incomplete", false},
      {blocked, true, "blocked", "blocked", false},
      {blocked, false, "blocked", "blocked", false},
      {dry_run, false, "dry_run_only", "dry-run", false},
      {dry_run, true, "dry_run_only", "dry-run", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest_status);
    // Field by field: g++ 12 warns wrongly about a designated initializer that leaves the
    // manifest's optional text to its default.
    artifacts::ShipOutcome outcome;
    // The three paths are plain text for the view. Nothing is created at them, and the status
    // words do not depend on them.
    outcome.manifest_path = "/out/R__ship/manifest.json";
    outcome.sha256sums_path = "/out/R__ship/SHA256SUMS";
    outcome.delivery_note_path = "/out/R__ship/DELIVERY_NOTE.md";
    outcome.manifest.status = c.status;
    const auto view = Json::parse(ship_view_json(outcome, c.write));
    EXPECT_EQ(view["status"], c.shown);
    EXPECT_EQ(view["manifest_status"], c.manifest_status);
    EXPECT_EQ(view["wrote"], c.wrote);
    // An outcome that came back from the executor is never shown as resumable in these rows,
    // whatever its status. The view built from an error text, checked next, is the one that says
    // true.
    EXPECT_EQ(view["resumable"], false);
  }
  // When a run ends before there is an outcome, the view keeps the same keys, fills the paths with
  // empty texts and the overrides with false or null, and adds an error key at the end.
  EXPECT_EQ(incomplete_ship_view_json("source missing: /m/a.wav"),
            R"({"manifest_path":"","sha256sums_path":"","delivery_note_path":"",)"
            R"("status":"blocked","manifest_status":"incomplete","overrides":{"allow_fail":false,)"
            R"("resumed_from":null,"no_stereo_evidence_ack":false},"wrote":false,"resumable":true,)"
            R"("error":"source missing: /m/a.wav"})");
}

TEST(VerifyView, ListsDiffsAndDisplay) {
  // The byte FF cannot occur in UTF-8, and a file name may still contain it. The view replaces it
  // with the replacement character, bytes EF BF BD, so that the answer stays valid JSON. The
  // counts in the display text are the lengths of the lists, here added=1, missing=0 and
  // changed=1.
  const verify::VerifyOutcome outcome{
      .added = {"/out/R__ship/x\xFF.txt"},
      .missing = {},
      .changed = {{.path = "/out/R/a.wav", .expected = "aa", .actual = "bb"}},
      .matched = 3,
      .ok = false};
  EXPECT_EQ(verify_view_json(outcome),
            "{\"added\":[\"/out/R__ship/x\xEF\xBF\xBD.txt\"],\"missing\":[],\"changed\":[{\"path\":"
            "\"/out/R/a.wav\",\"expected_sha256\":\"aa\",\"actual_sha256\":\"bb\"}],\"matched\":3,"
            "\"ok\":false,\"display\":\"added=1 missing=0 changed=1 matched=3 ok=false\"}");
}

// ---- Commands through the dispatcher ----

// Runs each task on a thread of its own; joins them all when it goes.
class ThreadRuntime {
 public:
  ~ThreadRuntime() {
    // The list is walked without the lock, so no task may be spawned once destruction has begun.
    // Joining is also required by the language: destroying a std::thread that is still joinable
    // ends the program.
    for (auto& thread : threads_)
      thread.join();
  }
  dispatch::TaskSpawner spawner() {
    // The spawner holds a plain pointer to this runtime, so a dispatcher built on it must not
    // start tasks after the runtime is gone.
    return [this](std::function<void()> task) {
      // Guards the vector alone: two callers may spawn at once, and emplace_back can move the
      // existing threads to new storage. The task itself runs outside this lock.
      const std::lock_guard hold(mutex_);
      threads_.emplace_back(std::move(task));
    };
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// One call's answer, waited for without a time limit.
class Pending {
 public:
  dispatch::Reply reply() {
    // The reply points back at this object, so a Pending must live until its answer has arrived.
    // The test below waits on each one it creates.
    return [this](dispatch::Answer answer) {
      const std::lock_guard hold(mutex_);
      answer_ = std::move(answer);
      // Notifying with the lock still held keeps wait from returning, and its caller from
      // destroying this object, before the call to notify_all is done.
      arrived_.notify_all();
    };
  }
  dispatch::Answer wait() {
    std::unique_lock hold(mutex_);
    // The predicate covers an answer that came before the wait began, when there is no later
    // notification to wake it, and also spurious wakeups.
    arrived_.wait(hold, [this] { return answer_.has_value(); });
    return *answer_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::optional<dispatch::Answer> answer_;
};

// A gate the test opens; an injected delivery waits at it.
class Gate {
 public:
  // Opening is final: open_ is not set back, so a wait that comes later passes straight through.
  void open() {
    const std::lock_guard hold(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock hold(mutex_);
    changed_.wait(hold, [this] { return open_; });
  }
  // Called by the worker just before it waits. It shares changed_ with open, so each side wakes on
  // the other's news too and relies on its own predicate to sort that out.
  void arrive() {
    const std::lock_guard hold(mutex_);
    ++arrived_;
    changed_.notify_all();
  }
  // Returns at once if the worker arrived earlier, because arrivals are counted and not merely
  // signalled.
  void wait_arrived() {
    std::unique_lock hold(mutex_);
    changed_.wait(hold, [this] { return arrived_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int arrived_ = 0;
};

class ShipCommands : public ::testing::Test {
 protected:
  ShipCommands() {
    register_ship_commands(dispatcher_, shell_, session_, cache_);
    // The cache key is the same path text that request puts into "path". That match is what makes
    // the master count as checked; any other path is answered with "run QC first".
    cache_->put(master_.path.string(),
                std::make_shared<const analysis::Analysis>(master_.analysis()));
  }

  dispatch::Answer call(std::string_view command, Json args) {
    return test::call(dispatcher_, command, std::move(args));
  }

  Json execute_args(Json changes = Json::object(), Json top = Json::object()) const {
    // The defaults describe a run that ships. The analysis has no stereo reference and the profile
    // asks for stereo evidence, so noStereoAck has to be true for the delivery to go through.
    Json args = {{"args", request(master_.path.string(),
                                  Json{{"damf_dir", (master_.temp / "damf").string()}})},
                 {"outDir", out_.string()},
                 {"write", true},
                 {"allowFail", false},
                 {"noStereoAck", true},
                 {"resume", false},
                 {"opId", "ship-1"}};
    // The first set of changes goes into the nested ship record, the second to the top level
    // beside it. Values are assigned as they are: the "<absent>" marker is not understood here.
    for (const auto& [key, value] : changes.items())
      args["args"][key] = value;
    for (const auto& [key, value] : top.items())
      args[key] = value;
    return args;
  }

  // An answer of the wrong kind is reported together with its text. EXPECT is used because an
  // ASSERT returns without a value and so does not compile in a function that returns one.
  static Json value_of(const dispatch::Answer& answer) {
    EXPECT_EQ(answer.kind, dispatch::AnswerKind::value) << answer.json;
    return Json::parse(answer.json);
  }
  // An error travels as a JSON string, quotes and escapes included, and is parsed so that tests
  // compare the plain message.
  static std::string error_of(const dispatch::Answer& answer) {
    EXPECT_EQ(answer.kind, dispatch::AnswerKind::error) << answer.json;
    return Json::parse(answer.json).get<std::string>();
  }

  // The order of these members matters. The folders and the shell come from the master's temp
  // folder, the dispatcher takes the runtime's spawner and the session takes the gate, so each
  // must come after what it uses.
  Master master_;
  // Just a path: the fixture does not create the folder, so tests can take its absence as proof
  // that a refused or planned command wrote nothing.
  std::filesystem::path out_ = master_.temp / "out";
  test::FakeShell shell_{master_.temp.path()};
  run_gate::RunGate gate_;  // outlives the workers, which give their slots back
  ThreadRuntime runtime_;
  dispatch::Dispatcher dispatcher_{runtime_.spawner()};
  std::shared_ptr<ShipSession> session_ = std::make_shared<ShipSession>(gate_);
  // Room for the master's record and one more like it.
  std::shared_ptr<qc::AnalysisCache> cache_ =
      std::make_shared<qc::AnalysisCache>(2 * qc::AnalysisCache::record_bytes(master_.analysis()));
};

TEST_F(ShipCommands, ProfilesPlanAndNormalise) {
  const auto rows = value_of(call("ship_profiles", Json::object()));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].dump(),
            R"({"id":"sony-music-atmos","display_name":")" +
                std::string(profile::profile_for(profile::ProfileId::sony_music_atmos).title) +
                R"(","qc_spec_id":"sony-music","required_fields":["artist","product-title",)"
                R"("track-title"],"stereo_evidence_required":true})");
  EXPECT_EQ(rows[4]["id"], "distributor-generic");

  EXPECT_EQ(value_of(call("ship_normalise", Json{{"args",
                                                  {{"profile", "sony-music-atmos"},
                                                   {"field", "artist"},
                                                   {"value", "my band"}}}}))
                .dump(),
            R"({"original":"my band","normalised":"MyBand"})");

  const auto plan = value_of(call("ship_plan", Json{{"args", execute_args()["args"]}}));
  EXPECT_EQ(plan["output"], "blocked");  // Sony asks for stereo evidence
  // ship_plan takes no acknowledgement, so the missing stereo evidence shows up as a blocker here,
  // while ship_execute with noStereoAck ships the very same record.
  EXPECT_EQ(plan["blocked"][0]["kind"], "no_stereo_evidence");
  // A blocked plan still lists what it would deliver. The master comes first, and the total of 5
  // is what the copying progress and the verify result report later.
  EXPECT_EQ(plan["entries"].size(), 5u);
  EXPECT_EQ(plan["entries"][0]["role"], "admbwf");
  EXPECT_EQ(plan["fields_snapshot"][0].dump(),
            R"({"original":"My Artist","normalised":"MyArtist"})");
}

TEST_F(ShipCommands, RefusalsInTheirOrder) {
  struct Case {
    const char* name;
    const char* command;
    Json args;
    std::string error;
  };
  // This path is neither written nor put in the cache, so a row that uses it and still gets
  // another message proves that the other check runs earlier.
  const std::string unchecked = (master_.temp / "unchecked.wav").string();
  const std::string unknown_profile =
      "unknown profile id \"Sony\" (available: sony-music-atmos | dolby-generic | umg-atmos | "
      "umg-archival | distributor-generic)";
  // Several rows carry two faults at once and expect the message of the first check. Unchecked
  // master with profile "Sony" gives the profile text, and unchecked master with track 2.5 gives
  // the decoding text, so the order is decoding, then profile, then cache.
  const Case cases[] = {
      {"never checked", "ship_execute", execute_args({{"path", unchecked}}), "run QC first"},
      {"never checked, plan", "ship_plan", Json{{"args", request(unchecked)}}, "run QC first"},
      {"the profile before the cache", "ship_execute",
       execute_args({{"path", unchecked}, {"profile", "Sony"}}), unknown_profile},
      {"the profile before the cache, plan", "ship_plan",
       Json{{"args", request(unchecked, {{"profile", "Sony"}})}}, unknown_profile},
      {"no delivery folder", "ship_execute", execute_args({}, {{"outDir", ""}}),
       "choose a delivery folder"},
      {"no opId", "ship_cancel", Json::object(),
       "invalid args `opId` for command `ship_cancel`: command ship_cancel missing required key "
       "opId"},
      {"a fractional track number", "ship_plan",
       Json{{"args", request(unchecked, {{"track_no", 2.5}})}},
       "invalid args `args` for command `ship_plan`: invalid type: floating point `2.5`, "
       "expected u32"},
      {"a missing write flag", "ship_execute",
       [this] {
         // The key is erased by hand because execute_args can set top-level values but not remove
         // them.
         Json args = execute_args();
         args.erase("write");
         return args;
       }(),
       "invalid args `write` for command `ship_execute`: command ship_execute missing required "
       "key write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(call(c.command, c.args)), c.error);
    // A refusal that kept the session would make the rows after it answer with already_running, so
    // each row checks that the session is free again.
    EXPECT_FALSE(session_->is_running());
  }
  EXPECT_FALSE(std::filesystem::exists(out_));
}

// The cache keeps what was used last: a plan reads the master's record and so keeps it past one
// more check; two more drop it, and the ship commands then answer as for a master never checked.
TEST_F(ShipCommands, AMasterWhoseRecordWasDroppedNeedsQcAgain) {
  const auto check_another = [this](std::string_view name) {
    cache_->put((master_.temp / name).string(),
                std::make_shared<const analysis::Analysis>(master_.analysis()));
  };
  const Json plan_args = Json{{"args", execute_args()["args"]}};
  // The cache has room for two records. Now it holds the master and one. The plan that follows
  // touches the master, so one becomes the oldest and is what two pushes out.
  check_another("one.wav");
  EXPECT_EQ(call("ship_plan", plan_args).kind, dispatch::AnswerKind::value);
  check_another("two.wav");
  EXPECT_EQ(call("ship_plan", plan_args).kind, dispatch::AnswerKind::value);
  // The same happens again at first: three pushes out two, because the last plan touched the
  // master. No plan comes in between now, so the master is the oldest and four pushes it out.
  check_another("three.wav");
  check_another("four.wav");
  EXPECT_EQ(error_of(call("ship_plan", plan_args)), "run QC first");
  EXPECT_EQ(error_of(call("ship_execute", execute_args())), "run QC first");
}

TEST_F(ShipCommands, DryRunThenShipThenVerify) {
  const auto dry = value_of(call("ship_execute", execute_args({}, {{"write", false}})));
  EXPECT_EQ(dry["status"], "dry_run_only");
  EXPECT_EQ(dry["manifest_status"], "dry-run");
  EXPECT_EQ(dry["wrote"], false);

  // The dry run left nothing that hinders a real delivery: the same arguments with write on, under
  // a new id, complete normally.
  const auto shipped = value_of(call("ship_execute", execute_args({}, {{"opId", "ship-2"}})));
  EXPECT_EQ(keys_of(shipped), (std::vector<std::string>{
                                  "manifest_path", "sha256sums_path", "delivery_note_path",
                                  "status", "manifest_status", "overrides", "wrote", "resumable"}));
  EXPECT_EQ(shipped["status"], "ready");
  EXPECT_EQ(shipped["manifest_status"], "complete");
  EXPECT_EQ(shipped["wrote"], true);
  // The acknowledgement that let this delivery pass is written into its overrides, so the result
  // shows that stereo evidence was waived.
  EXPECT_EQ(shipped["overrides"]["no_stereo_evidence_ack"], true);
  const std::filesystem::path manifest = shipped["manifest_path"].get<std::string>();
  EXPECT_TRUE(std::filesystem::is_regular_file(manifest));
  EXPECT_FALSE(session_->is_running());

  // Verification is given the folder of the manifest, not the folder of the delivered files, and
  // finds the delivery from there.
  const auto verified = value_of(call(
      "ship_verify", Json{{"sidecarDir", manifest.parent_path().string()}, {"opId", "ship-3"}}));
  EXPECT_EQ(verified["display"], "added=0 missing=0 changed=0 matched=5 ok=true");

  // The progress of each operation, tagged with its id.
  std::set<std::string> ids;
  bool saw_copying = false;
  for (const auto& [event, payload] : shell_.events()) {
    ASSERT_EQ(event, progress_event);
    const auto progress = Json::parse(payload);
    // A set is used because the number and order of events per operation are not fixed. What
    // counts is that each id turns up, and no other.
    ids.insert(progress["op_id"].get<std::string>());
    if (progress["stage"] == "copying") {
      saw_copying = true;
      // The field holds the total of the whole delivery, so it reads 5 in every copying event and
      // does not count upward.
      EXPECT_EQ(progress["entries"], 5);
    }
  }
  // All three operations report progress, the dry run and the verification included, each under
  // its own id.
  EXPECT_EQ(ids, (std::set<std::string>{"ship-1", "ship-2", "ship-3"}));
  EXPECT_TRUE(saw_copying);
}

// A folder in which nothing can be created: mode 0555, and for root, whom modes do not stop, the
// immutable attribute as well (taken off again when it goes). `error` is what a creation inside
// meets; none when neither holds on this file system.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    // Must follow the creation of the folder: once write permission is gone, nothing can be made
    // inside it by an ordinary user.
    std::filesystem::permissions(
        folder_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                     std::filesystem::perms::group_read | std::filesystem::perms::group_exec);
    // The two kinds of user meet different errors. Permission bits give an ordinary user EACCES;
    // root passes over them and is stopped by the immutable attribute, which gives EPERM. If the
    // attribute cannot be set, error stays empty and the test is skipped.
    if (::geteuid() != 0) {
      error = EACCES;
    } else if (set_immutable(true)) {
      immutable_ = true;
      error = EPERM;
    }
  }
  // Copying is ruled out because each copy's destructor would take the protection off while the
  // other object still counts on it.
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  ~ReadOnlyFolder() {
    // The attribute has to go first: the mode of an immutable folder cannot be changed, not even
    // by root, so the call below would throw from a destructor.
    if (immutable_) set_immutable(false);
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
  }

  std::optional<int> error;

 private:
  bool set_immutable(bool on) const {
    // Opening for reading is enough, since the attribute is changed through ioctl on the
    // descriptor and not by writing to the folder.
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // The current flags are read first so that the folder's other attributes survive the change.
    // If reading fails, done is false and the short circuit below skips the write, so flags built
    // from 0 are not stored.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    // False covers a file system without such attributes as well as a root user who lacks the
    // capability to set them, as in many containers.
    return done;
  }

  std::filesystem::path folder_;
  bool immutable_ = false;
};

TEST_F(ShipCommands, FailuresThatCanBeResumedSayWhy) {
  const auto root = out_ / "MyArtist_MyAlbum_Atmos";
  // Builds the expected text from an errno value through the same Error type, so the test does not
  // depend on how the system words its messages.
  const auto io_text = [](const std::filesystem::path& path, std::string_view op, int error) {
    return fmt::format("io error on {} ({}): {}", path.string(), op,
                       Error::from_errno(error).text());
  };
  // A folder that cannot be created: its parent is a file.
  master_.temp.write("blocker", "a regular file");
  // One component of this path is a regular file, so creating folders beneath it meets ENOTDIR for
  // root and ordinary users alike.
  const auto blocked_out = master_.temp / "blocker" / "out";
  // The failure arrives as a value answer, not as an error: the caller gets the incomplete view,
  // with resumable true and the reason in its error key.
  EXPECT_EQ(value_of(call("ship_execute", execute_args({}, {{"outDir", blocked_out.string()}}))),
            Json::parse(incomplete_ship_view_json(io_text(
                blocked_out / "MyArtist_MyAlbum_Atmos" / "ADMBWF", "create_dir_all", ENOTDIR))));

  // A full disk, met while the master is written.
  ShipContext context{
      .shell = shell_, .session = session_, .cache = cache_, .engine = core_ship_engine()};
  const auto scratch = root / "ADMBWF" / ".quelt-ship.1.0.01_MySong_ADMBWF.wav.part";
  // Only the shipping step is replaced. Planning still runs for real, so the injected failure
  // reaches the command at the point where an executor error would.
  context.engine.ship = [&scratch](const plan::Plan&, const std::filesystem::path&,
                                   const artifacts::ShipOptions&, errors::ShipControl&) {
    return std::expected<artifacts::ShipOutcome, errors::ShipError>(std::unexpected(errors::Io{
        .path = scratch, .detail = Error::from_errno(ENOSPC).text(), .op = errors::IoOp::write}));
  };
  // The command is called directly on the test's thread. The fixture's dispatcher was registered
  // with the real engine and would not use this changed context.
  const auto full = ship_execute_command(context, dispatch::Args("ship_execute", execute_args()));
  EXPECT_EQ(value_of(full)["error"],
            "io error on " + scratch.string() + " (write): No space left on device (os error 28)");
  EXPECT_FALSE(session_->is_running());

  // A master deleted after planning: the fresh plan is blocked, which the executor refuses.
  std::filesystem::remove(master_.path);
  // The analysis is still cached, so the command gets past "run QC first", and the missing file is
  // found by the plan made for this call. This comes back as an error and not as a resumable view.
  // The count is 1 because the acknowledged lack of stereo evidence is not among the blockers.
  EXPECT_EQ(error_of(call("ship_execute", execute_args())),
            "plan not shippable (1): source missing under profile sony-music-atmos");
}

TEST_F(ShipCommands, ADestinationNobodyMayWriteInCanBeResumed) {
  // A local object, so the protection is lifted before the fixture's members, and with them the
  // folder above this one, are destroyed.
  const ReadOnlyFolder read_only(out_);
  if (!read_only.error) {
    GTEST_SKIP() << "no folder here can be made read-only: root passes over modes and this file "
                    "system has no immutable attribute";
  }
  const auto view = value_of(call("ship_execute", execute_args()));
  EXPECT_EQ(view["resumable"], true);
  // The message names the deepest folder that was asked for, ADMBWF, although the creation is
  // refused higher up, at the first new folder under out_.
  EXPECT_EQ(view["error"], fmt::format("io error on {} (create_dir_all): {}",
                                       (out_ / "MyArtist_MyAlbum_Atmos" / "ADMBWF").string(),
                                       Error::from_errno(*read_only.error).text()));
}

// An internal error inside the executor ends that operation only: its gate slot is given back
// and the next operation ships.
TEST_F(ShipCommands, AnInternalErrorEndsItsOperationOnly) {
  ShipContext context{
      .shell = shell_, .session = session_, .cache = cache_, .engine = core_ship_engine()};
  bool fail = true;
  // The capture copies the real function before the assignment replaces it. Capturing the context
  // and calling its ship member would make this lambda call itself without end.
  context.engine.ship = [&fail, ship = context.engine.ship](
                            const plan::Plan& plan, const std::filesystem::path& out,
                            const artifacts::ShipOptions& options, errors::ShipControl& control) {
    // exchange returns the old value and stores false, so the first call throws and the second
    // passes through to the real executor.
    if (std::exchange(fail, false)) internal_error("planted in the executor");
    return ship(plan, out, options, control);
  };
  dispatch::Dispatcher planting(runtime_.spawner());
  planting.add("ship_execute", [&context](const dispatch::Args& args) {
    return ship_execute_command(context, args);
  });
  // The message has two layers: the text of the planted error, and in front of it the "task join"
  // prefix for a task that ended by throwing and not by returning an answer.
  EXPECT_EQ(error_of(test::call(planting, "ship_execute", execute_args())),
            "task join: internal error: planted in the executor");
  EXPECT_FALSE(session_->is_running());
  EXPECT_EQ(gate_.held(run_gate::RunKind::ship), 0u);
  // This is the real proof that the slot came back: with a leaked session or gate claim, the
  // second call would be refused and not end as "ready".
  EXPECT_EQ(value_of(test::call(planting, "ship_execute", execute_args()))["status"], "ready");
}

// A killed run's hidden scratch file blocks nothing: the next ship removes it. A file that is
// not one is refused, and the answer names it (the first ten of many).
TEST_F(ShipCommands, AKilledRunsScratchIsRemovedAndForeignFilesAreNamed) {
  const auto root = out_ / "MyArtist_MyAlbum_Atmos";
  const auto sidecar = out_ / "MyArtist_MyAlbum_Atmos__ship";
  // A complete delivery comes first so that both folders exist for the planted files, and so that
  // the later rounds ship over an existing tree.
  ASSERT_EQ(value_of(call("ship_execute", execute_args()))["manifest_status"], "complete");
  const std::uint32_t dead = test::ended_process_id();
  // The scratch name carries a process id, a number and the final file name. The id belongs to a
  // process that has ended, which marks the file as left behind and not as one a live run is still
  // writing.
  const auto scratch =
      root / "ADMBWF" / fmt::format(".quelt-ship.{}.3.01_MySong_ADMBWF.wav.part", dead);
  // The same naming is used in the sidecar folder for the manifest, and the clean-up has to cover
  // that folder as well.
  const auto artifact = sidecar / fmt::format(".quelt-ship.{}.9.manifest.json.part", dead);
  const auto plant = [](const std::filesystem::path& path) {
    std::ofstream(path) << "left by a killed run";
  };
  plant(scratch);
  plant(artifact);
  for (const bool resume : {false, true}) {
    SCOPED_TRACE(resume ? "resume" : "ship");
    const auto shipped =
        value_of(call("ship_execute", execute_args({}, {{"opId", "ship-2"}, {"resume", resume}})));
    EXPECT_EQ(shipped["manifest_status"], "complete");
    EXPECT_FALSE(std::filesystem::exists(scratch));
    EXPECT_FALSE(std::filesystem::exists(artifact));
    // Planted again so that the resume round has something to remove, and so that a scratch file
    // is there for the refused run further down. The sidecar file is planted once, so the second
    // round merely confirms that it stays gone.
    plant(scratch);
  }

  const auto notes = root / "notes.txt";
  plant(notes);
  // The scratch file lies in the same tree, yet the count is 1: leftovers with a recognised name
  // are not foreign.
  EXPECT_EQ(error_of(call("ship_execute", execute_args())),
            "destination tree has 1 foreign file(s); refusing to ship: " + notes.string());
  EXPECT_TRUE(std::filesystem::exists(notes));
  EXPECT_TRUE(std::filesystem::exists(scratch));  // a refused run changes nothing

  ShipContext context{
      .shell = shell_, .session = session_, .cache = cache_, .engine = core_ship_engine()};
  context.engine.ship = [](const plan::Plan&, const std::filesystem::path&,
                           const artifacts::ShipOptions&, errors::ShipControl&) {
    // Twelve paths are two more than the message lists, so the expected text names /d/0.wav to
    // /d/9.wav and ends with "and 2 more".
    errors::ForeignFiles foreign;
    for (int i = 0; i < 12; ++i)
      foreign.paths.emplace_back(fmt::format("/d/{}.wav", i));
    return std::expected<artifacts::ShipOutcome, errors::ShipError>(std::unexpected(foreign));
  };
  EXPECT_EQ(error_of(ship_execute_command(context, dispatch::Args("ship_execute", execute_args()))),
            "destination tree has 12 foreign file(s); refusing to ship: /d/0.wav, /d/1.wav, "
            "/d/2.wav, /d/3.wav, /d/4.wav, /d/5.wav, /d/6.wav, /d/7.wav, /d/8.wav, /d/9.wav and 2 "
            "more");
}

TEST_F(ShipCommands, UpdateInstallRefusesOnlyOperations) {
  // Held to the end of the test, so every command below runs while the install has the gate.
  auto claim = gate_.begin_install();
  ASSERT_TRUE(claim.has_value());
  const std::string installing(run_gate::update_installing);
  EXPECT_EQ(error_of(call("ship_execute", execute_args())), installing);
  EXPECT_EQ(error_of(call("ship_verify", Json{{"sidecarDir", out_.string()}, {"opId", "x"}})),
            installing);
  // Listing profiles and planning begin no operation and so do not ask the gate. They keep
  // answering while an update installs.
  EXPECT_EQ(call("ship_profiles", Json::object()).kind, dispatch::AnswerKind::value);
  EXPECT_EQ(call("ship_plan", Json{{"args", execute_args()["args"]}}).kind,
            dispatch::AnswerKind::value);
  EXPECT_FALSE(std::filesystem::exists(out_));
}

TEST_F(ShipCommands, SecondOperationRefusedAndCancelWhileCopying) {
  // The delivery waits at a gate inside its first copy, so the test can act while it runs.
  Gate gate;
  ShipContext context{
      .shell = shell_, .session = session_, .cache = cache_, .engine = core_ship_engine()};
  // Wraps the control that the command passes in, adding a stop at the first copying check and
  // handing each check on to the inner one.
  class Waiting : public errors::ShipControl {
   public:
    Waiting(errors::ShipControl& inner, Gate& gate) : inner_(inner), gate_(gate) {}
    bool check(errors::ShipStage stage, const std::filesystem::path& path) override {
      if (stage == errors::ShipStage::copying && !waited_) {
        waited_ = true;
        // The arrival is announced before waiting. In the other order the test would wait for the
        // worker while the worker waits for the test.
        gate_.arrive();
        gate_.wait();
      }
      // The inner control is asked after the gate has opened, so a cancel made during the wait is
      // seen at this very check. That is why the final message names the copying stage and the
      // first file.
      return inner_.check(stage, path);
    }

   private:
    errors::ShipControl& inner_;
    Gate& gate_;
    bool waited_ = false;
  };
  context.engine.ship = [&gate](const plan::Plan& plan, const std::filesystem::path& out,
                                const artifacts::ShipOptions& options,
                                errors::ShipControl& control) {
    Waiting waiting(control, gate);
    return executor::ship_checked(plan, out, options, waiting);
  };
  // A dispatcher of its own, because the fixture's commands use the plain engine. It shares
  // session_ and the runtime, so the operations still exclude one another.
  dispatch::Dispatcher dispatcher(runtime_.spawner());
  dispatcher.add("ship_execute", [&context](const dispatch::Args& args) {
    return ship_execute_command(context, args);
  });
  dispatcher.add("ship_verify", [&context](const dispatch::Args& args) {
    return ship_verify_command(context, args);
  });
  dispatcher.add("ship_cancel", [this](const dispatch::Args& args) {
    return ship_cancel_command(*session_, args);
  });

  Pending running;
  // dispatch is used and not call, which would wait for an answer that cannot come until this
  // thread opens the gate. The id is empty on purpose, to carry that case through the whole
  // command path.
  dispatcher.dispatch("ship_execute", execute_args({}, {{"opId", ""}}), running.reply());
  // From here the first operation surely holds the session. Without this wait the second request
  // could win the race and be the one that runs.
  gate.wait_arrived();
  Pending second;
  dispatcher.dispatch("ship_execute", execute_args({}, {{"opId", "ship-9"}}), second.reply());
  EXPECT_EQ(error_of(second.wait()), already_running);
  Pending verify;
  // Verification takes the same single session as shipping, so it is refused as well, before it
  // looks at the folder.
  dispatcher.dispatch("ship_verify", Json{{"sidecarDir", out_.string()}, {"opId", "ship-9"}},
                      verify.reply());
  EXPECT_EQ(error_of(verify.wait()), already_running);
  Pending wrong;
  dispatcher.dispatch("ship_cancel", Json{{"opId", "ship-9"}}, wrong.reply());
  // A cancel that matches nothing is an ordinary answer of false, not an error.
  EXPECT_EQ(wrong.wait().json, "false");
  Pending cancel;
  dispatcher.dispatch("ship_cancel", Json{{"opId", ""}}, cancel.reply());
  // The answer comes while the worker still stands at the gate: cancel marks the operation and
  // does not wait for it to end.
  EXPECT_EQ(cancel.wait().json, "true");
  // Opened only after the cancel has been answered. Opened sooner, the delivery could finish its
  // copies before the mark is set, and the test would pass or fail by timing.
  gate.open();

  // The first entry's target: track 1 becomes "01", and the title and the folder names use the
  // normalised texts, such as "MySong" for "My Song".
  const auto dest = out_ / "MyArtist_MyAlbum_Atmos" / "ADMBWF" / "01_MySong_ADMBWF.wav";
  EXPECT_EQ(error_of(running.wait()),
            "ship cancelled: cancelled by caller at stage copying on " + dest.string());
  EXPECT_FALSE(session_->is_running());

  // The cancelled delivery is resumed under a new id and verifies.
  const auto resumed =
      value_of(call("ship_execute", execute_args({}, {{"opId", "ship-10"}, {"resume", true}})));
  EXPECT_EQ(resumed["manifest_status"], "complete");
  // The result names the manifest it resumed from by its bare file name, not by a full path.
  EXPECT_EQ(resumed["overrides"]["resumed_from"], "manifest.json");
  const std::filesystem::path manifest = resumed["manifest_path"].get<std::string>();
  const auto verified = value_of(call(
      "ship_verify", Json{{"sidecarDir", manifest.parent_path().string()}, {"opId", "ship-11"}}));
  // A resumed delivery must verify just like one made in a single run, whatever the cancelled run
  // had left in the tree.
  EXPECT_EQ(verified["ok"], true);
}

TEST(ShipBackend, RegisteredWithTheApplication) {
  const test::TempDir temp;
  test::FakeShell shell(temp.path());
  ThreadRuntime runtime;
  // Created after the runtime and so destroyed before it. This backend does its own registration,
  // unlike the fixture, which registers the ship commands itself, so the test catches a command
  // that works but is not wired into the application.
  const app::Backend backend(shell, runtime.spawner());
  for (const auto* name : {"ship_profiles", "ship_normalise", "ship_plan", "ship_execute",
                           "ship_verify", "ship_cancel"}) {
    // knows asks whether the name is registered and runs nothing, so no master or cache is needed
    // here.
    EXPECT_TRUE(backend.dispatcher.knows(name)) << name;
  }
  // Besides the commands, the application's context has to carry a ship session of its own.
  ASSERT_NE(backend.context.ship_session, nullptr);
}

}  // namespace
}  // namespace quelt::ship
