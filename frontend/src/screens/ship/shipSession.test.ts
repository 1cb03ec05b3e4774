import { createRoot, createSignal } from "solid-js";
import { describe, expect, it } from "vitest";

import type { ExecuteArgs, PlanView, ProfileRow, ShipBackend, ShipRequest, ShipView } from "./shipBackend";
import { createShipSession } from "./shipSession";
import { deferred, type Deferred } from "../../testing/fakeBridge";

const PROFILE: ProfileRow = { id: "dolby-generic", display_name: "Generic", required_fields: [], stereo_evidence_required: false };

const planView = (root: string): PlanView => ({
  profile: PROFILE.id,
  root,
  entries: [],
  blocked: [],
  warnings: [],
  output: "ready",
  overridable_by_allow_fail: false,
  resumable: false,
});

const shipView: ShipView = {
  manifest_path: "/out/R__ship/manifest.json",
  sha256sums_path: "/out/R__ship/SHA256SUMS",
  delivery_note_path: "/out/R__ship/DELIVERY_NOTE.md",
  status: "complete",
  manifest_status: "ready",
  overrides: null,
  wrote: false,
  resumable: false,
};

/** A session on a backend whose plan and delivery answers the test gives, one per request. */
async function scriptedSession() {
  const plans: { request: ShipRequest; answer: Deferred<PlanView> }[] = [];
  const executions: { args: ExecuteArgs; answer: Deferred<ShipView> }[] = [];
  const cancels: string[] = [];
  const backend: ShipBackend = {
    profiles: () => Promise.resolve([PROFILE]),
    normalise: (_profile, _field, value) => Promise.resolve(value),
    plan(request) {
      const answer = deferred<PlanView>();
      plans.push({ request, answer });
      return answer.promise;
    },
    execute(args) {
      const answer = deferred<ShipView>();
      executions.push({ args, answer });
      return answer.promise;
    },
    verify: () => Promise.reject("not asked for here"),
    cancel(opId) {
      cancels.push(opId);
      return Promise.resolve(true);
    },
  };
  const [qcPath, setQcPath] = createSignal<string | undefined>("/m/master.wav");
  const { session, dispose } = createRoot((dispose) => ({
    session: createShipSession({ backend, chooseDir: () => Promise.resolve("/out"), qcPath }),
    dispose,
  }));
  await session.loadProfiles();
  for (const [key, value] of [
    ["artist", "A"],
    ["product_title", "P"],
    ["track_title", "T"],
  ] as const) {
    session.setField(key, value);
  }
  await session.pickFolder("out_dir");
  return { session, dispose, plans, executions, cancels, setQcPath };
}

describe("ship session", () => {
  it("shows only the latest plan, whatever order the answers come in", async () => {
    const { session, plans } = await scriptedSession();
    expect(session.profile()).toBe(PROFILE.id);
    expect(session.canPlan()).toBe(true);
    const first = session.runPlan();
    expect(session.locked()).toBe(true);
    const second = session.runPlan();
    plans[1]!.answer.resolve(planView("second"));
    await second;
    expect(session.plan()?.root).toBe("second");
    expect(session.phase()).toBe("planned");

    plans[0]!.answer.reject("a late failure");
    await first;
    expect(session.plan()?.root).toBe("second");
    expect(session.error()).toBeNull();
  });

  it("a stopped delivery offers Resume, and the next delivery resumes under a new operation", async () => {
    const { session, plans, executions, cancels } = await scriptedSession();
    const planned = session.runPlan();
    plans[0]!.answer.resolve(planView("R"));
    await planned;
    expect(session.canShip()).toBe(true);

    const shipped = session.runShip();
    const firstOp = session.opId();
    expect(firstOp).not.toBeNull();
    expect(session.canShip()).toBe(false);
    await session.stop();
    expect(cancels).toEqual([firstOp]);
    executions[0]!.answer.reject("ship: cancelled");
    await shipped;
    expect(session.phase()).toBe("cancelled");
    expect(session.resumeOffered()).toBe(true);
    expect(session.incomplete()?.failed).toBe(false);
    expect(session.opId()).toBeNull();

    const resumed = session.runShip();
    expect(executions[1]!.args.resume).toBe(true);
    expect(executions[1]!.args.opId).not.toBe(firstOp);
    expect(executions[1]!.args.outDir).toBe("/out");
    executions[1]!.answer.resolve(shipView);
    await resumed;
    expect(session.phase()).toBe("done");
    expect(session.ship()).toEqual(shipView);
  });

  it("resumes an incomplete delivery, so that its manifest says so", async () => {
    const { session, plans, executions } = await scriptedSession();
    const planned = session.runPlan();
    plans[0]!.answer.resolve(planView("R"));
    await planned;
    const shipped = session.runShip();
    expect(executions[0]!.args.resume).toBe(false);
    executions[0]!.answer.resolve({ ...shipView, status: "blocked", manifest_status: "incomplete", resumable: true, error: "io error on /out/R (write): No space left on device (os error 28)" });
    await shipped;
    expect(session.resumeOffered()).toBe(true);
    expect(session.incomplete()?.failed).toBe(true);

    const resumed = session.runShip();
    expect(executions[1]!.args.resume).toBe(true);
    executions[1]!.answer.resolve(shipView);
    await resumed;
    expect(session.incomplete()).toBeUndefined();
  });

  it("clears the blocker a delivery acknowledged once it went through, and only that one", async () => {
    const { session, plans, executions } = await scriptedSession();
    const blocked: PlanView = {
      ...planView("R"),
      output: "blocked",
      blocked: [
        { kind: "no_stereo_evidence", display: "no stereo evidence", context: {} },
        { kind: "qc_fail", display: "qc fail", context: { fail_items: ["True peak"] } },
      ],
    };
    const kinds = () => session.blockers().map((row) => row.kind);
    const plan = async () => {
      const planned = session.runPlan();
      plans.at(-1)!.answer.resolve(blocked);
      await planned;
    };
    const ship = async (view: ShipView) => {
      const shipped = session.runShip();
      executions.at(-1)!.answer.resolve(view);
      await shipped;
    };
    const acknowledged: ShipView = { ...shipView, status: "blocked", overrides: { allow_fail: true, resumed_from: null, no_stereo_evidence_ack: true } };
    await plan();
    session.setAllowFail(true);
    session.setNoStereoAck(true);
    expect(kinds()).toEqual(["no_stereo_evidence", "qc_fail"]);

    await ship({ ...acknowledged, status: "blocked", manifest_status: "incomplete", overrides: null, resumable: true });
    expect(kinds()).toEqual(["no_stereo_evidence", "qc_fail"]);
    await ship(acknowledged);
    expect(kinds()).toEqual(["qc_fail"]);
    await plan();
    expect(kinds()).toEqual(["no_stereo_evidence", "qc_fail"]);
  });

  it("a tick of Allow fail counts only while the plan shown offers it, and reaches no other delivery", async () => {
    const { session, plans, executions } = await scriptedSession();
    const blockedBy = (...kinds: string[]): PlanView => ({
      ...planView("R"),
      output: "blocked",
      blocked: kinds.map((kind) => ({ kind, display: kind, context: {} })),
    });
    const plan = async (view: PlanView) => {
      const planned = session.runPlan();
      plans.at(-1)!.answer.resolve(view);
      await planned;
    };
    await plan(blockedBy("qc_fail"));
    expect(session.allowFailOffered()).toBe(true);
    session.setAllowFail(true);
    expect(session.allowFail()).toBe(true);
    expect(session.canShip()).toBe(true);

    // Planned again: a blocker no box covers, and (the profile's box being hidden) the missing
    // stereo evidence even when acknowledged, take the offer away, and with it the tick.
    session.setNoStereoAck(true);
    for (const view of [blockedBy("qc_fail", "damf_unreadable"), blockedBy("qc_fail", "no_stereo_evidence"), planView("R")]) {
      await plan(view);
      expect(session.allowFailOffered(), JSON.stringify(view.blocked)).toBe(false);
      expect(session.allowFail(), JSON.stringify(view.blocked)).toBe(false);
      expect(session.canShip(), JSON.stringify(view.blocked)).toBe(view.output === "ready");
    }
    // The file passes now: its delivery does not say that a failure was allowed.
    const shipped = session.runShip();
    expect(executions[0]!.args.allowFail).toBe(false);
    executions[0]!.answer.resolve(shipView);
    await shipped;
  });

  it("a plan goes with the QC view's file, once nothing runs from it", async () => {
    const { session, plans, executions, setQcPath } = await scriptedSession();
    const plan = async () => {
      const planned = session.runPlan();
      plans.at(-1)!.answer.resolve(planView("R"));
      await planned;
      expect(session.canShip()).toBe(true);
    };
    // "Go to start": no file, no plan, nothing to ship.
    await plan();
    setQcPath(undefined);
    expect(session.plan()).toBeNull();
    expect(session.canShip()).toBe(false);
    expect(session.phase()).toBe("idle");

    // Another file while a delivery runs: the delivery's answer still shows, then the plan goes.
    setQcPath("/m/master.wav");
    await plan();
    const shipped = session.runShip();
    setQcPath("/m/other.wav");
    expect(session.plan()?.root).toBe("R");
    executions[0]!.answer.resolve(shipView);
    await shipped;
    expect(session.ship()).toEqual(shipView);
    expect(session.plan()).toBeNull();
    expect(session.canShip()).toBe(false);
    // The same file again keeps its plan.
    await plan();
    setQcPath("/m/other.wav");
    expect(session.plan()?.root).toBe("R");
  });

  it("once its owner ends, cancels the running delivery and drops its answer", async () => {
    const { session, dispose, plans, executions, cancels } = await scriptedSession();
    const planned = session.runPlan();
    plans[0]!.answer.resolve(planView("R"));
    await planned;
    const shipped = session.runShip();
    const op = session.opId();
    dispose();
    expect(cancels).toEqual([op]);
    expect(session.locked()).toBe(true);
    executions[0]!.answer.resolve(shipView);
    await shipped;
    expect(session.ship()).toBeNull();
    expect(session.phase()).toBe("shipping");
  });
});
