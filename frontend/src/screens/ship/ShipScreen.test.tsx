import { fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { describe, expect, it, vi } from "vitest";

import type { ExecuteArgs, PlanView, ProfileRow, ShipBackend, ShipRequest, ShipView, VerifyView } from "./shipBackend";
import { ShipSessionView } from "./ShipScreen";
import { todayStamp } from "./shipModel";
import { createShipSession } from "./shipSession";
import { deferred } from "../../testing/fakeBridge";
import type { Status } from "../../wire";

const PROFILES: ProfileRow[] = [
  { id: "sony-music-atmos", display_name: "Sony Music", required_fields: ["artist", "product-title", "track-title"], stereo_evidence_required: true },
  { id: "dolby-generic", display_name: "Generic", required_fields: [], stereo_evidence_required: false },
  {
    id: "umg-atmos",
    display_name: "UMG",
    required_fields: ["artist", "product-title", "track-title", "mixer-initials", "studio-location", "delivery-date"],
    stereo_evidence_required: true,
  },
];

const planView = (blocked: { kind: string; context?: Record<string, unknown> }[] = [], extra: Partial<PlanView> = {}): PlanView => ({
  profile: "sony-music-atmos",
  root: "MyArtist_MyAlbum",
  entries: [{ role: "admbwf", source: "/m/master.wav", dest: "MyArtist_MyAlbum/01_MySong.wav", bytes: 2048 }],
  blocked: blocked.map((row) => ({ kind: row.kind, display: row.kind, context: row.context ?? {} })),
  warnings: [],
  output: blocked.length === 0 ? "ready" : "blocked",
  overridable_by_allow_fail: blocked.length > 0 && blocked.every((row) => row.kind === "qc_fail"),
  resumable: false,
  ...extra,
});

const shipView = (extra: Partial<ShipView> = {}): ShipView => ({
  manifest_path: "/out/MyArtist_MyAlbum__ship/manifest.json",
  sha256sums_path: "/out/MyArtist_MyAlbum__ship/SHA256SUMS",
  delivery_note_path: "/out/MyArtist_MyAlbum__ship/DELIVERY_NOTE.md",
  status: "complete",
  manifest_status: "ready",
  overrides: null,
  wrote: true,
  resumable: false,
  ...extra,
});

const verifyView: VerifyView = { added: [], missing: [], changed: [], matched: 1, ok: true, display: "" };

interface Fake extends ShipBackend {
  plans: ShipRequest[];
  executions: ExecuteArgs[];
  verifications: string[];
  cancels: string[];
}

function fakeBackend(overrides: Partial<ShipBackend> = {}): Fake {
  const fake: Fake = {
    plans: [],
    executions: [],
    verifications: [],
    cancels: [],
    profiles: () => Promise.resolve(PROFILES),
    normalise: (_profile, _field, value) => Promise.resolve(value.replaceAll(" ", "")),
    plan: (request) => {
      fake.plans.push(request);
      return Promise.resolve(planView());
    },
    execute: (args) => {
      fake.executions.push(args);
      return Promise.resolve(shipView());
    },
    verify: (sidecar) => {
      fake.verifications.push(sidecar);
      return Promise.resolve(verifyView);
    },
    cancel: (opId) => {
      fake.cancels.push(opId);
      return Promise.resolve(true);
    },
  };
  return Object.assign(fake, overrides);
}

function show(backend: ShipBackend, inputs: { qcPath?: string; qcOverall?: Status; stereoRef?: string } = { qcPath: "/m/master.wav", qcOverall: "Pass" }) {
  const onResult = vi.fn();
  const picks: (string | null)[] = ["/out"];
  const view = render(() => {
    const session = createShipSession({
      backend,
      chooseDir: () => Promise.resolve(picks.shift() ?? null),
      qcPath: () => inputs.qcPath,
    });
    return (
      <ShipSessionView
        qcPath={inputs.qcPath}
        qcOverall={inputs.qcOverall}
        qcStereoRef={inputs.stereoRef}
        drop={undefined}
        active
        onResult={onResult}
        session={session}
      />
    );
  });
  return { ...view, onResult };
}

const field = (label: string) => screen.getByRole("textbox", { name: label }) as HTMLInputElement;
const type = (label: string, text: string) => fireEvent.input(field(label), { target: { value: text } });
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const check = (name: string) => screen.getByRole("checkbox", { name }) as HTMLInputElement;

async function fillAndPlan(expectPlan = true) {
  await waitFor(() => expect((screen.getByRole("combobox", { name: "Profile" }) as HTMLSelectElement).value).toBe("sony-music-atmos"));
  type("Artist", "My Artist");
  type("Product title", "My Album");
  type("Track title", "My Song");
  fireEvent.click(button("Preview delivery"));
  if (expectPlan) await screen.findByText("Plan (dry-run)");
}

async function chooseDestination() {
  fireEvent.click(screen.getAllByRole("button", { name: "Choose…" })[1]!);
  await screen.findByText("out");
}

describe("Ship screen", () => {
  it("waits for a QC file and tells what is missing", async () => {
    show(fakeBackend(), {});
    await screen.findByRole("option", { name: "Sony Music" });
    expect(screen.getByText("Open a file in the QC tab first.")).toBeTruthy();
    type("Artist", "A");
    type("Product title", "P");
    type("Track title", "T");
    expect(button("Preview delivery").disabled).toBe(true);
  });

  it.each<[Status | undefined, string | null, string | null]>([
    [undefined, null, "Run QC on this file before shipping. The Ship plan reads the cached QC verdict."],
    ["Skip", "INCOMPLETE", "QC verdict is Incomplete - Ship is locked to dry-run until you run the full check on the QC tab."],
    ["Fail", "FAIL", "QC verdict is Fail. Enable “allow fail” to ship anyway, or fix the source."],
    ["Pass", "PASS", null],
  ])("verdict %s shows pill %s and its note", async (verdict, pill, note) => {
    const { container } = show(fakeBackend(), { qcPath: "/m/master.wav", qcOverall: verdict });
    await screen.findByRole("option", { name: "Sony Music" });
    expect(container.querySelector(".pill")?.textContent ?? null).toBe(pill);
    expect(container.querySelector(".ship-source .ship-note")?.textContent ?? null).toBe(note);
  });

  it("plans, gates the ship on overrides and destination, ships and verifies", async () => {
    const backend = fakeBackend({
      plan: (request) => {
        backend.plans.push(request);
        return Promise.resolve(planView([{ kind: "qc_fail", context: { fail_items: ["True peak", "Integrated loudness"] } }]));
      },
    });
    const { onResult } = show(backend);
    await fillAndPlan();
    expect(backend.plans[0]).toMatchObject({ path: "/m/master.wav", profile: "sony-music-atmos", artist: "My Artist", product_number: null, track_no: 1 });
    expect(onResult).toHaveBeenLastCalledWith(true);
    expect(screen.getByText("QC verdict is Fail (True peak,Integrated loudness). Enable “allow fail” to override.")).toBeTruthy();
    expect(screen.getByText("2.0 KiB")).toBeTruthy();
    for (const tour of ["ship-source", "ship-profile", "ship-fields", "ship-damf", "ship-dest", "ship-preview", "ship-entries", "ship-blockers", "ship-write"]) {
      expect(document.querySelector(`[data-tour="${tour}"]`), tour).not.toBeNull();
    }

    expect(button("Dry-run").disabled).toBe(true);
    fireEvent.click(check("Allow fail"));
    expect(button("Dry-run").disabled).toBe(true); // no destination yet
    await chooseDestination();
    expect(button("Dry-run").disabled).toBe(false);
    fireEvent.click(check("Write to disk"));
    fireEvent.click(button("Ship"));
    await screen.findByText("Shipped. Sidecar artifacts: complete");
    expect(backend.executions[0]).toMatchObject({ outDir: "/out", write: true, allowFail: true, noStereoAck: false, resume: false });
    expect(backend.executions[0]!.opId).toMatch(/^ship-[0-9a-z]+-\d+$/);

    fireEvent.click(button("Verify"));
    await screen.findByText("Verify: ok - all 1 files match the manifest.");
    expect(backend.verifications).toEqual(["/out/MyArtist_MyAlbum__ship"]);
  });

  it("stops a ship, offers Resume and resumes; a new plan forgets the resume", async () => {
    const running = deferred<ShipView>();
    const backend = fakeBackend({
      execute: (args) => {
        backend.executions.push(args);
        return backend.executions.length === 1 ? running.promise : Promise.resolve(shipView());
      },
      cancel: (opId) => {
        backend.cancels.push(opId);
        running.reject("ship cancelled: Cancelled at copying");
        return Promise.resolve(true);
      },
    });
    show(backend);
    await fillAndPlan();
    await chooseDestination();
    fireEvent.click(button("Dry-run"));
    expect(button("Preview delivery").disabled).toBe(true);
    fireEvent.click(button("Stop"));
    await screen.findByRole("button", { name: "Resume" });
    expect(backend.cancels).toEqual([backend.executions[0]!.opId]);
    expect(screen.queryByText("Error")).toBeNull();
    expect(screen.getByRole("status").textContent).toBe(
      "StoppedThe delivery was stopped before it was complete. Resume continues it; files already delivered are kept.",
    );
    fireEvent.click(button("Resume"));
    await screen.findByText("Shipped. Sidecar artifacts: complete");
    expect(screen.queryByText("Stopped")).toBeNull();
    expect(backend.executions[1]).toMatchObject({ resume: true, write: false });

    fireEvent.click(button("Preview delivery"));
    await screen.findByText("Plan (dry-run)");
    fireEvent.click(button("Dry-run"));
    await screen.findByText("Shipped. Sidecar artifacts: complete");
    expect(backend.executions[2]).toMatchObject({ resume: false });
  });

  it("says why a delivery is incomplete, above Resume, instead of its result, and resumes it", async () => {
    const reason = "io error on /out/MyArtist_MyAlbum/ADMBWF (create_dir_all): Permission denied (os error 13)";
    const backend = fakeBackend({
      execute: (args) => {
        backend.executions.push(args);
        return Promise.resolve(backend.executions.length === 1 ? shipView({ status: "incomplete", resumable: true, error: reason }) : shipView());
      },
    });
    show(backend);
    await fillAndPlan();
    await chooseDestination();
    fireEvent.click(button("Dry-run"));
    const resume = await screen.findByRole("button", { name: "Resume" });
    expect(screen.queryByText(/Shipped/)).toBeNull();
    const alert = screen.getByRole("alert");
    expect([...alert.children].map((line) => line.textContent)).toEqual([
      "Delivery incomplete",
      reason,
      "Fix the cause, then press Resume: files already delivered are kept.",
    ]);
    expect(alert.compareDocumentPosition(resume) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    fireEvent.click(resume);
    await screen.findByText("Shipped. Sidecar artifacts: complete");
    expect(backend.executions[1]).toMatchObject({ resume: true });
  });

  it("takes the stereo blocker away once a delivery acknowledged it", async () => {
    const backend = fakeBackend({
      plan: (request) => {
        backend.plans.push(request);
        return Promise.resolve(planView([{ kind: "no_stereo_evidence" }]));
      },
      execute: (args) => {
        backend.executions.push(args);
        return Promise.resolve(shipView({ overrides: { allow_fail: false, resumed_from: null, no_stereo_evidence_ack: args.noStereoAck } }));
      },
    });
    show(backend);
    await fillAndPlan();
    await chooseDestination();
    const blocker = "No stereo evidence. Re-run QC with a stereo reference, or check “no stereo evidence” to ship anyway.";
    expect(screen.getByText(blocker)).toBeTruthy();
    fireEvent.click(check("No stereo evidence"));
    fireEvent.click(check("Write to disk"));
    fireEvent.click(button("Ship"));
    await screen.findByText("Shipped. Sidecar artifacts: complete");
    expect(screen.queryByText(blocker)).toBeNull();
    expect(screen.queryByText("Blocked")).toBeNull();
  });

  it("shows errors, run QC first in the screen's words", async () => {
    show(fakeBackend({ plan: () => Promise.reject("run QC first") }));
    await fillAndPlan(false);
    await screen.findByText("Run QC first");
    expect(screen.queryByText("Plan (dry-run)")).toBeNull();
  });

  it("fills the delivery date once per profile and never over a typed date", async () => {
    show(fakeBackend());
    const select = await screen.findByRole("combobox", { name: "Profile" });
    await screen.findByRole("option", { name: "UMG" });
    fireEvent.change(select, { target: { value: "umg-atmos" } });
    expect(field("Delivery date").value).toBe(todayStamp());
    type("Delivery date", "");
    fireEvent.change(select, { target: { value: "dolby-generic" } });
    fireEvent.change(select, { target: { value: "umg-atmos" } });
    expect(field("Delivery date").value).toBe("");
    type("Artist", "A");
    type("Product title", "P");
    type("Track title", "T");
    expect(screen.getByText(/Still missing: Mixer initials, Studio location, Delivery date\./)).toBeTruthy();
  });

  it("previews the normalised name after typing stops, only when it differs", async () => {
    vi.useFakeTimers();
    try {
      const asked: string[] = [];
      const backend = fakeBackend({
        normalise: (_profile, field, value) => {
          asked.push(`${field}=${value}`);
          return Promise.resolve(value.replaceAll(" ", ""));
        },
      });
      show(backend);
      await vi.waitFor(() => expect((screen.getByRole("combobox", { name: "Profile" }) as HTMLSelectElement).value).toBe("sony-music-atmos"));
      type("Artist", "My");
      type("Artist", "My Art");
      await vi.advanceTimersByTimeAsync(160);
      expect(asked).toEqual(["artist=My Art"]);
      expect(document.querySelector(".has-norm .ship-norm")?.textContent).toBe("→ MyArt");
      type("Artist", "Mine");
      await vi.advanceTimersByTimeAsync(160);
      expect(document.querySelector(".has-norm")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("drops a late answer after unmount and cancels the running operation", async () => {
    const running = deferred<ShipView>();
    const backend = fakeBackend({
      execute: (args) => {
        backend.executions.push(args);
        return running.promise;
      },
    });
    const { unmount, container } = show(backend);
    await fillAndPlan();
    await chooseDestination();
    fireEvent.click(button("Dry-run"));
    unmount();
    expect(backend.cancels).toEqual([backend.executions[0]!.opId]);
    running.resolve(shipView());
    await Promise.resolve();
    expect(container.textContent).toBe("");
  });
});
