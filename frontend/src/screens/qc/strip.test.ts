import { createRoot, createSignal } from "solid-js";
import { describe, expect, it } from "vitest";

import { busyText, createStripController, keptList, shortName, sizeText, type StripController } from "./strip";
import type { KeptTrack, RemovalPlan, StripReport } from "./stripBackend";
import { asRemovalPlan, asStripReport } from "./stripBackend";
import { createQcController, type QcController } from "./qc";
import type { TabId } from "../../app/deps";
import type { SaveDialogOptions } from "../../bridge";
import { admMaster } from "../../testing/analyses";
import { deferred, type Deferred } from "../../testing/fakeBridge";
import type { Analysis } from "../../wire";

const level = (track: number, worst: number | null): KeptTrack => ({ track, kind: "level", worst_dbfs: worst });

describe("strip texts", () => {
  it.each([
    { bytes: 2_345_678_901, text: "2.34" },
    { bytes: 2_299_999_999, text: "2.29" },
    { bytes: 9_999_999, text: "0.00" },
    { bytes: 10_000_000, text: "0.01" },
  ])("$bytes bytes read $text GB, cut rather than rounded", ({ bytes, text }) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it("names each kept track with the reason of its kind and the level it reaches", () => {
    expect(keptList([level(3, -99.96), level(4, -100), level(5, null)])).toBe(
      "track 3 (-99.96 dBFS with its ADM gain), track 4 (-100.0 dBFS with its ADM gain), track 5 ( dBFS with its ADM gain)",
    );
    expect(
      keptList([
        { track: 7, kind: "linked", worst_dbfs: null },
        { track: 8, kind: "diffuse", worst_dbfs: -80.04 },
        { track: 9, kind: "sum", worst_dbfs: -98.4 },
      ]),
    ).toBe(
      "track 7 (linked to other objects), track 8 (up to -80.0 dBFS once a renderer decorrelates it (diffuse)), track 9 (the quiet tracks together reach -98.4 dBFS)",
    );
  });

  it.each([
    { path: "/a/Mix.wav", shown: undefined, name: "Mix.wav" },
    { path: "/a/Mix.wav", shown: "/a/Mix.wav", name: "Mix.wav" },
    { path: "/a/Mix.wav", shown: "/a/Other.wav", name: "Mix.wav" },
    { path: "/a/Mix.wav", shown: "/b/Mix.wav", name: "a/Mix.wav" },
    { path: "/x/a/Mix.wav", shown: "/y/a/Mix.wav", name: "/x/a/Mix.wav" },
  ])("$path next to $shown is $name", ({ path, shown, name }) => {
    expect(shortName(path, shown)).toBe(name);
  });

  it("tells the phase, and which file when another is shown", () => {
    expect(busyText("/m/a.wav", "checking", "/m/a.wav")).toBe("Checking which objects can be removed…");
    expect(busyText("/m/a.wav", "saving", "/m/a.wav")).toBe("Waiting for the save dialog…");
    expect(busyText("/m/a.wav", "writing", "/m/b.wav")).toBe("a.wav: Writing the new master…");
  });

  it("reads only the fields the panel uses and refuses a malformed answer", () => {
    expect(asRemovalPlan({ removable: [3], kept: [{ track: 4, kind: "sum", reason: "r", peak_dbfs: null, worst_dbfs: -98 }] })).toEqual({
      removable: [3],
      kept: [{ track: 4, kind: "sum", worst_dbfs: -98 }],
    });
    expect(() => asRemovalPlan({ removable: [], kept: [{ track: 4, kind: "loud" }] })).toThrow();
    expect(() => asStripReport({ output: "/o.wav" })).toThrow();
  });
});

interface Script {
  qc: QcController;
  strip: StripController;
  checks: { path: string; answer: Deferred<Analysis> }[];
  plans: Deferred<RemovalPlan>[];
  strips: { path: string; out: string; answer: Deferred<StripReport> }[];
  saves: SaveDialogOptions[];
  saveAnswers: (string | null)[];
  setTab(tab: TabId): void;
}

/** A QC view and a strip tool whose backend answers the test gives by hand. */
function scripted(): Script {
  return createRoot(() => {
    const checks: Script["checks"] = [];
    const plans: Script["plans"] = [];
    const strips: Script["strips"] = [];
    const saves: SaveDialogOptions[] = [];
    const saveAnswers: (string | null)[] = [];
    const [tab, setTab] = createSignal<TabId>("qc");
    const qc = createQcController({
      backend: {
        checkFile: ({ path }) => {
          const answer = deferred<Analysis>();
          checks.push({ path, answer });
          return answer.promise;
        },
        batchDir: () => Promise.resolve([]),
        exportReport: () => Promise.resolve(""),
        exportBatchReport: () => Promise.resolve(""),
      },
      specId: () => "apple-music",
      openReport: async (written) => void (await written),
      openDialog: () => Promise.resolve(null),
    });
    const strip = createStripController({
      qc,
      tab,
      backend: {
        stripPlan: () => {
          const answer = deferred<RemovalPlan>();
          plans.push(answer);
          return answer.promise;
        },
        stripSilentObjects: (path, out) => {
          const answer = deferred<StripReport>();
          strips.push({ path, out, answer });
          return answer.promise;
        },
      },
      saveDialog: (options) => {
        saves.push(options);
        return Promise.resolve(saveAnswers.shift() ?? null);
      },
      waitForDialogs: () => Promise.resolve(),
    });
    return { qc, strip, checks, plans, strips, saves, saveAnswers, setTab };
  });
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

async function show(script: Script, path: string) {
  const outcome = script.qc.runCheck(path);
  script.checks.at(-1)?.answer.resolve(admMaster(path));
  expect(await outcome).toBe("shown");
}

const report = (overrides: Partial<StripReport> = {}): StripReport => ({
  output: "/m/master_nosilent.wav",
  removed_objects: ["Pad", "Drone"],
  bytes_before: 2_345_678_901,
  bytes_after: 2_299_999_999,
  kept: [],
  ...overrides,
});

describe("strip run", () => {
  it("saves the new master where the user says, checks it and tells the saving", async () => {
    const script = scripted();
    await show(script, "/m/master.wav");
    script.saveAnswers.push("/m/master_nosilent.wav");
    const run = script.strip.runStrip();
    expect([script.strip.busyPath(), script.strip.phase()]).toEqual(["/m/master.wav", "checking"]);
    script.plans[0]?.resolve({ removable: [12, 14], kept: [level(13, -99.96)] });
    await settle();
    expect(script.saves).toEqual([
      {
        title: "Save the master without silent objects",
        defaultPath: "/m/master_nosilent.wav",
        filters: [{ name: "ADM BWF", extensions: ["wav"] }],
      },
    ]);
    expect(script.strip.phase()).toBe("writing");
    expect(script.strips.map(({ path, out }) => [path, out])).toEqual([["/m/master.wav", "/m/master_nosilent.wav"]]);
    const generation = script.qc.generation();
    script.strips[0]?.answer.resolve(report({ kept: [level(13, -99.96)] }));
    await settle();
    expect(script.strip.busyPath()).toBeUndefined();
    expect(script.qc.generation()).toBe(generation + 1);
    expect(script.checks.at(-1)?.path).toBe("/m/master_nosilent.wav");
    const kept = " 1 flagged objects were kept: track 13 (-99.96 dBFS with its ADM gain).";
    expect(script.qc.stripNotice()).toEqual({
      about: "/m/master.wav",
      inline: "/m/master_nosilent.wav",
      error: false,
      text: `New master saved without 2 silent objects (2.34 GB → 2.29 GB) and checked again below. The original file is unchanged.${kept}`,
      saved: {
        output: "/m/master_nosilent.wav",
        away: `New master saved without 2 silent objects (2.34 GB → 2.29 GB): /m/master_nosilent.wav. Open it to check it. The original file is unchanged.${kept}`,
        here: `New master saved without 2 silent objects (2.34 GB → 2.29 GB): /m/master_nosilent.wav. The original file is unchanged.${kept}`,
        failed: `New master saved without 2 silent objects (2.34 GB → 2.29 GB): /m/master_nosilent.wav. Checking it failed; open it again to retry. The original file is unchanged.${kept}`,
      },
    });
    // Tracks were kept: the new master offers no strip.
    expect(script.qc.stripOfferHidden().has("/m/master_nosilent.wav")).toBe(true);
    // Its check fails: the notice says so.
    script.checks.at(-1)?.answer.reject("parse WAV container: not a RIFF/RF64 file");
    await run;
    expect(script.qc.stripNotice()?.saved?.checkFailed).toBe(true);
  });

  it("re-checks quietly when nothing is flagged any more", async () => {
    const script = scripted();
    await show(script, "/m/master.wav");
    const run = script.strip.runStrip();
    script.plans[0]?.resolve({ removable: [], kept: [] });
    await run;
    expect(script.strip.busyPath()).toBeUndefined();
    expect(script.checks.map((check) => check.path)).toEqual(["/m/master.wav", "/m/master.wav"]);
    expect(script.qc.stripNotice()).toBeUndefined();
    expect(script.saves).toEqual([]);
  });

  it("hides the button and says why when every flagged track must stay", async () => {
    const script = scripted();
    await show(script, "/m/master.wav");
    const run = script.strip.runStrip();
    script.plans[0]?.resolve({ removable: [], kept: [level(12, -90), { track: 14, kind: "linked", worst_dbfs: null }] });
    await run;
    expect(script.qc.stripOfferHidden().has("/m/master.wav")).toBe(true);
    expect(script.qc.stripNotice()).toEqual({
      about: "/m/master.wav",
      inline: "/m/master.wav",
      error: false,
      text: "None of the 2 flagged objects can be removed safely. Nothing was written: track 12 (-90.0 dBFS with its ADM gain), track 14 (linked to other objects).",
    });
    expect(script.saves).toEqual([]);
  });

  it("ends silently when the save dialog is cancelled", async () => {
    const script = scripted();
    await show(script, "/m/master.wav");
    const run = script.strip.runStrip();
    script.plans[0]?.resolve({ removable: [12], kept: [] });
    await run;
    expect(script.strips).toEqual([]);
    expect(script.strip.busyPath()).toBeUndefined();
    expect(script.qc.stripNotice()).toBeUndefined();
  });

  it("drops a plan that arrives after the user moved on", async () => {
    const script = scripted();
    await show(script, "/m/master.wav");
    const run = script.strip.runStrip();
    void script.qc.runCheck("/m/other.wav");
    script.plans[0]?.resolve({ removable: [12], kept: [] });
    await run;
    expect(script.saves).toEqual([]);
    expect(script.qc.stripNotice()).toBeUndefined();
    expect(script.strip.busyPath()).toBeUndefined();
  });

  it("only tells of a strip that finishes after the user moved on", async () => {
    const script = scripted();
    await show(script, "/m/master.wav");
    script.saveAnswers.push("/m/master_nosilent.wav");
    const run = script.strip.runStrip();
    script.plans[0]?.resolve({ removable: [12], kept: [] });
    await settle();
    script.setTab("encode");
    script.strips[0]?.answer.resolve(report());
    await run;
    expect(script.checks.map((check) => check.path)).toEqual(["/m/master.wav"]);
    expect(script.qc.stripNotice()?.inline).toBe("/m/master_nosilent.wav");
    expect(script.qc.qcPath()).toBe("/m/master.wav");
  });

  it("turns a failure into an error notice on the source", async () => {
    const script = scripted();
    await show(script, "/m/master.wav");
    script.saveAnswers.push("/m/master.wav");
    const run = script.strip.runStrip();
    script.plans[0]?.resolve({ removable: [12], kept: [] });
    await settle();
    script.strips[0]?.answer.reject("output already exists: /m/master.wav (refusing to overwrite)");
    await run;
    expect(script.qc.stripNotice()).toEqual({
      about: "/m/master.wav",
      inline: "/m/master.wav",
      error: true,
      text: "Silent objects were not removed: output already exists: /m/master.wav (refusing to overwrite)",
    });
    expect(script.strip.busyPath()).toBeUndefined();
  });

  it("runs one strip at a time, and clears the notice of the file it starts on", async () => {
    const script = scripted();
    await show(script, "/m/master.wav");
    script.qc.setStripNotice({ about: "/m/master.wav", inline: "/m/master.wav", error: true, text: "old" });
    const run = script.strip.runStrip();
    expect(script.qc.stripNotice()).toBeUndefined();
    void script.strip.runStrip();
    expect(script.plans).toHaveLength(1);
    script.plans[0]?.resolve({ removable: [], kept: [] });
    await run;
  });
});
