import { describe, expect, it } from "vitest";

import { createQcController, type QcController } from "./qc";
import type { BatchRow, QcArgs } from "./qcBackend";
import { admMaster } from "../../testing/analyses";
import { deferred, type Deferred } from "../../testing/fakeBridge";
import type { Analysis } from "../../wire";

/** A controller whose every backend answer and dialog answer the test gives by hand. */
function scripted() {
  const checks: { args: QcArgs; answer: Deferred<Analysis> }[] = [];
  const folders: { dir: string; spec: string | null; answer: Deferred<BatchRow[]> }[] = [];
  const dialogs: Deferred<string | string[] | null>[] = [];
  const exports: string[] = [];
  let spec = "apple-music";
  const qc = createQcController({
    backend: {
      checkFile: (args) => {
        const answer = deferred<Analysis>();
        checks.push({ args, answer });
        return answer.promise;
      },
      batchDir: (dir, chosen) => {
        const answer = deferred<BatchRow[]>();
        folders.push({ dir, spec: chosen, answer });
        return answer.promise;
      },
      exportReport: (args) => Promise.resolve(`report of ${args.path}`),
      exportBatchReport: (dir) => Promise.resolve(`report of ${dir}`),
    },
    specId: () => spec,
    openReport: async (written) => {
      exports.push(await written);
    },
    openDialog: () => {
      const answer = deferred<string | string[] | null>();
      dialogs.push(answer);
      return answer.promise;
    },
  });
  const lastCheck = () => checks[checks.length - 1];
  return { qc, checks, folders, dialogs, exports, lastCheck, setSpec: (id: string) => (spec = id) };
}

type Scripted = ReturnType<typeof scripted>;

/** Everything the QC view shows. */
const shown = (qc: QcController) => ({
  qcPath: qc.qcPath(),
  analysis: qc.analysis()?.probe.path,
  rows: qc.batchRows()?.map((row) => row.path),
  busy: qc.busy(),
  error: qc.errorText(),
  rendererReport: qc.rendererReport(),
  stereoRef: qc.stereoRef(),
});

const row = (path: string): BatchRow => ({ name: path.slice(path.lastIndexOf("/") + 1), path, analysis: admMaster(path), error: null });

/** Shows `path` as a finished check. */
async function showFile(script: Scripted, path: string) {
  const outcome = script.qc.runCheck(path);
  script.lastCheck()?.answer.resolve(admMaster(path));
  expect(await outcome).toBe("shown");
}

/** Answers the open dialog that `picking` waits for, and waits for the picker to finish. */
async function answerDialog(script: Scripted, picking: Promise<void>, chosen: string | null) {
  script.dialogs[script.dialogs.length - 1]?.resolve(chosen);
  await picking;
}

// Everything that starts newer work, or resets the view, while an answer is still out.
const newerWork: { name: string; start(script: Scripted): void }[] = [
  { name: "a check of another file", start: ({ qc }) => void qc.runCheck("/m/other.wav") },
  { name: "a check of the same file", start: ({ qc }) => void qc.runCheck("/m/a.wav") },
  { name: "a folder run", start: ({ qc }) => void qc.runBatch("/d") },
  { name: "a drop still asking whether it is a folder", start: ({ qc }) => void qc.takeGeneration() },
  { name: "the brand button", start: ({ qc }) => qc.goHome() },
  { name: "an opened batch row", start: ({ qc }) => qc.openBatchRow(row("/d/x.wav")) },
  { name: "the back button", start: ({ qc }) => qc.backToFolder() },
];

describe("QC run ordering", () => {
  it("shows the current check's answer and ends the busy state", async () => {
    const script = scripted();
    const outcome = script.qc.runCheck("/m/a.wav");
    expect(shown(script.qc)).toMatchObject({ qcPath: "/m/a.wav", busy: true, analysis: undefined });
    expect(script.lastCheck()?.args).toEqual({ path: "/m/a.wav", spec: "apple-music", stereoRef: null, rendererReport: null });
    script.lastCheck()?.answer.resolve(admMaster("/m/a.wav"));
    expect(await outcome).toBe("shown");
    expect(shown(script.qc)).toMatchObject({ analysis: "/m/a.wav", busy: false, error: undefined });
  });

  describe.each(["answers", "fails"] as const)("a check that %s after newer work", (ending) => {
    it.each(newerWork)("is dropped unseen: $name", async ({ start }) => {
      const script = scripted();
      const first = script.qc.runCheck("/m/a.wav");
      const firstCheck = script.lastCheck();
      script.qc.setRendererReport("/r/a.txt");
      start(script);
      const before = shown(script.qc);
      if (ending === "answers") firstCheck?.answer.resolve(admMaster("/m/a.wav"));
      else firstCheck?.answer.reject("parse WAV container: not a RIFF/RF64 file");
      expect(await first).toBe("dropped");
      expect(shown(script.qc)).toEqual(before);
    });
  });

  describe.each(["answers", "fails"] as const)("a folder run that %s after newer work", (ending) => {
    it.each(newerWork)("is dropped unseen: $name", async ({ start }) => {
      const script = scripted();
      const first = script.qc.runBatch("/m");
      const firstRun = script.folders[0];
      start(script);
      const before = shown(script.qc);
      if (ending === "answers") firstRun?.answer.resolve([row("/m/a.wav")]);
      else firstRun?.answer.reject("unknown spec 'nope'");
      await first;
      expect(shown(script.qc)).toEqual(before);
    });
  });

  it("a newer check keeps the view busy until its own answer, whenever the older one ends", async () => {
    const script = scripted();
    const first = script.qc.runCheck("/m/a.wav");
    const second = script.qc.runCheck("/m/b.wav");
    const [older, newer] = script.checks;
    older?.answer.reject("late failure");
    expect(await first).toBe("dropped");
    expect(shown(script.qc)).toMatchObject({ qcPath: "/m/b.wav", busy: true, error: undefined });
    newer?.answer.resolve(admMaster("/m/b.wav"));
    expect(await second).toBe("shown");
    expect(shown(script.qc)).toMatchObject({ analysis: "/m/b.wav", busy: false });
  });

  it("a drop's reserved generation runs the check under it and leaves the strip notice to the drop", async () => {
    const script = scripted();
    const notice = { about: "/m/a.wav", inline: "/m/a.wav", error: false, text: "saved" };
    script.qc.setStripNotice(notice);
    const reserved = script.qc.takeGeneration();
    const outcome = script.qc.runCheck("/m/a.wav", { reserved });
    expect(script.qc.generation()).toBe(reserved);
    expect(script.qc.stripNotice()).toBe(notice);
    script.lastCheck()?.answer.resolve(admMaster("/m/a.wav"));
    expect(await outcome).toBe("shown");
    // A check of its own takes a new generation and clears the notice.
    void script.qc.runCheck("/m/a.wav");
    expect(script.qc.isCurrent(reserved)).toBe(false);
    expect(script.qc.stripNotice()).toBeUndefined();
  });

  it("a failed check of a folder's file keeps the rows and names the file", async () => {
    const script = scripted();
    const run = script.qc.runBatch("/d");
    script.folders[0]?.answer.resolve([row("/d/a.wav")]);
    await run;
    const outcome = script.qc.runCheck("/d/a.wav", { keepBatch: true });
    script.lastCheck()?.answer.reject("read: gone");
    expect(await outcome).toBe("failed");
    expect(shown(script.qc)).toMatchObject({ rows: ["/d/a.wav"], error: "a.wav: read: gone", busy: false });
  });
});

describe("files picked for the shown file", () => {
  it("a stereo reference picked for the shown file checks it again with the reference", async () => {
    const script = scripted();
    await showFile(script, "/m/a.wav");
    await answerDialog(script, script.qc.pickStereoRef(), "/refs/st.wav");
    expect(script.qc.stereoRef()).toBe("/refs/st.wav");
    expect(script.lastCheck()?.args).toMatchObject({ path: "/m/a.wav", stereoRef: "/refs/st.wav" });
    expect(script.checks).toHaveLength(2);
  });

  const pickers: { name: string; pick(qc: QcController): Promise<void>; picked(qc: QcController): string | undefined }[] = [
    { name: "a stereo reference", pick: (qc) => qc.pickStereoRef(), picked: (qc) => qc.stereoRef() },
    { name: "a renderer report", pick: (qc) => qc.importRendererReport(), picked: (qc) => qc.rendererReport() },
  ];
  describe.each(pickers)("$name picked after newer work", ({ pick, picked }) => {
    it.each(newerWork)("is not applied: $name", async ({ start }) => {
      const script = scripted();
      await showFile(script, "/m/a.wav");
      const picking = pick(script.qc);
      start(script);
      const calls = script.checks.length + script.folders.length;
      await answerDialog(script, picking, "/picked/file");
      expect(picked(script.qc)).toBeUndefined();
      expect(script.checks.length + script.folders.length).toBe(calls);
    });
  });

  it("a cancelled or failed dialog changes nothing", async () => {
    const script = scripted();
    await showFile(script, "/m/a.wav");
    await answerDialog(script, script.qc.pickStereoRef(), null);
    const failed = script.qc.importRendererReport();
    script.dialogs[1]?.reject("dialog gone");
    await failed;
    expect(shown(script.qc)).toMatchObject({ stereoRef: undefined, rendererReport: undefined });
    expect(script.checks).toHaveLength(1);
  });

  it("a renderer report goes with its file only: another file's check, a failure or a clear drops it", async () => {
    const script = scripted();
    await showFile(script, "/m/a.wav");
    await answerDialog(script, script.qc.importRendererReport(), "/r/a.txt");
    expect(script.lastCheck()?.args).toMatchObject({ path: "/m/a.wav", rendererReport: "/r/a.txt" });

    // Checking the same file again keeps it; a failed check drops it.
    script.lastCheck()?.answer.resolve(admMaster("/m/a.wav"));
    const again = script.qc.runCheck("/m/a.wav");
    expect(script.lastCheck()?.args.rendererReport).toBe("/r/a.txt");
    script.lastCheck()?.answer.reject("renderer report: no loudness lines");
    expect(await again).toBe("failed");
    expect(script.qc.rendererReport()).toBeUndefined();

    script.qc.setRendererReport("/r/a.txt");
    void script.qc.runCheck("/m/b.wav");
    expect(script.lastCheck()?.args).toMatchObject({ path: "/m/b.wav", rendererReport: null });

    script.qc.setRendererReport("/r/b.txt");
    script.qc.clearRendererReport();
    expect(script.lastCheck()?.args).toMatchObject({ path: "/m/b.wav", rendererReport: null });
  });
});

describe("re-runs and exports", () => {
  it("a new spec re-runs what is shown: the folder of the rows, else the file, else nothing", async () => {
    const script = scripted();
    script.qc.rerunQc();
    expect([script.checks.length, script.folders.length]).toEqual([0, 0]);

    await showFile(script, "/m/a.wav");
    script.setSpec("dolby-music");
    script.qc.rerunQc();
    expect(script.lastCheck()?.args).toMatchObject({ path: "/m/a.wav", spec: "dolby-music" });

    const run = script.qc.runBatch("/album");
    script.folders[0]?.answer.resolve([{ name: "", path: "", analysis: null, error: "x" }, row("/album/01.wav")]);
    await run;
    script.setSpec("umg-atmos");
    script.qc.rerunQc();
    expect(script.folders[1]).toMatchObject({ dir: "/album", spec: "umg-atmos" });
  });

  it("exports the shown file's report, else the folder's once its run is over", async () => {
    const script = scripted();
    expect(script.qc.canExport()).toBe(false);
    await showFile(script, "/m/a.wav");
    await script.qc.exportCurrent();
    expect(script.exports).toEqual(["report of /m/a.wav"]);

    const run = script.qc.runBatch("/album");
    expect(script.qc.canExport()).toBe(false);
    await script.qc.exportCurrent();
    expect(script.exports).toHaveLength(1);
    script.folders[0]?.answer.resolve([row("/album/01.wav")]);
    await run;
    expect(script.qc.canExport()).toBe(true);
    await script.qc.exportCurrent();
    expect(script.exports).toEqual(["report of /m/a.wav", "report of /album"]);
  });
});
