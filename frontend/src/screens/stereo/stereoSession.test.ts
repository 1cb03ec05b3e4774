import { describe, expect, it } from "vitest";

import { asStereoReport, stereoBackendOver, type StereoBackend, type StereoReport } from "./stereoBackend";
import { createStereoSession } from "./stereoSession";
import { deferred, FakeBridge, type Deferred } from "../../testing/fakeBridge";
import { stereoReport } from "../../testing/stereoReports";

/** A backend whose answers the test gives, one pending request per call. */
function scriptedBackend() {
  const measures: { path: string; answer: Deferred<StereoReport> }[] = [];
  const exports: { path: string; answer: Deferred<string> }[] = [];
  const backend: StereoBackend = {
    stereoMeasure(path) {
      const answer = deferred<StereoReport>();
      measures.push({ path, answer });
      return answer.promise;
    },
    exportStereoReport(path) {
      const answer = deferred<string>();
      exports.push({ path, answer });
      return answer.promise;
    },
  };
  const opened: string[] = [];
  const session = createStereoSession(backend, async (written) => {
    const path = await written;
    opened.push(path);
    if (path.endsWith("locked.html")) throw "no application opens it";
  });
  return { session, measures, exports, opened };
}

describe("stereo session", () => {
  it("shows only the latest request's answer, whatever order the answers come in", async () => {
    const { session, measures } = scriptedBackend();
    const first = session.measure("/m/A.wav");
    const second = session.measure("/m/B.wav");
    expect(session.path()).toBe("/m/B.wav");
    measures[1]?.answer.resolve(stereoReport({ path: "/m/B.wav" }));
    await second;
    expect(session.report()?.path).toBe("/m/B.wav");
    expect(session.measuring()).toBe(false);

    // The first file answers late, with a result and then as a failure: neither is shown.
    measures[0]?.answer.resolve(stereoReport({ path: "/m/A.wav" }));
    await first;
    expect(session.report()?.path).toBe("/m/B.wav");
    const third = session.measure("/m/C.wav");
    const fourth = session.measure("/m/D.wav");
    measures[2]?.answer.reject("open /m/C.wav: No such file or directory (os error 2)");
    await third;
    expect(session.error()).toBeUndefined();
    expect(session.measuring()).toBe(true);
    measures[3]?.answer.resolve(stereoReport({ path: "/m/D.wav" }));
    await fourth;
    expect([session.report()?.path, session.measuring()]).toEqual(["/m/D.wav", false]);
  });

  it("keeps the previous measurement while the next runs; a failure clears it and shows the text", async () => {
    const { session, measures } = scriptedBackend();
    const first = session.measure("/m/A.wav");
    measures[0]?.answer.resolve(stereoReport({ path: "/m/A.wav" }));
    await first;
    const again = session.measure("/m/A.wav");
    expect(measures.map((request) => request.path)).toEqual(["/m/A.wav", "/m/A.wav"]);
    expect([session.report()?.path, session.measuring()]).toEqual(["/m/A.wav", true]);
    measures[1]?.answer.reject("Stereo mode measures 2-channel files only (this file has 6 channels).");
    await again;
    expect(session.report()).toBeUndefined();
    expect(session.error()).toBe("Stereo mode measures 2-channel files only (this file has 6 channels).");
    expect(session.measuring()).toBe(false);

    // The next measurement clears the error as it starts.
    void session.measure("/m/B.wav");
    expect(session.error()).toBeUndefined();
  });

  it("exports the shown measurement and opens it; failures keep the measurement", async () => {
    const { session, measures, exports, opened } = scriptedBackend();
    await session.exportReport(); // nothing measured: nothing to export
    expect(exports).toHaveLength(0);
    const first = session.measure("/m/A.wav");
    measures[0]?.answer.resolve(stereoReport({ path: "/m/A.wav" }));
    await first;

    // While B is measured the screen still shows A, so A is what the export writes.
    void session.measure("/m/B.wav");
    const exported = session.exportReport();
    expect(session.exporting()).toBe(true);
    void session.exportReport(); // a second click while exporting does nothing
    expect(exports.map((request) => request.path)).toEqual(["/m/A.wav"]);
    exports[0]?.answer.resolve("/tmp/quelt-qc-1000/quelt-qc-stereo-A.html");
    await exported;
    expect(opened).toEqual(["/tmp/quelt-qc-1000/quelt-qc-stereo-A.html"]);
    expect(session.exporting()).toBe(false);

    for (const [answer, error] of [
      [(request: Deferred<string>) => request.reject("write report: No space left on device (os error 28)"), "write report: No space left on device (os error 28)"],
      [(request: Deferred<string>) => request.resolve("/tmp/locked.html"), "no application opens it"],
    ] as const) {
      const attempt = session.exportReport();
      answer(exports[exports.length - 1]?.answer as Deferred<string>);
      await attempt;
      expect(session.error()).toBe(error);
      expect(session.report()?.path).toBe("/m/A.wav");
      expect(session.exporting()).toBe(false);
    }
  });
});

describe("stereo backend", () => {
  it("sends the path and narrows the answers", async () => {
    const bridge = new FakeBridge({
      stereo_measure: () => ({ ...stereoReport(), integrated_lufs: "loud", platforms: [null, { id: "x", kind: { delivery_target: {} } }] }),
      export_stereo_report: () => "/tmp/quelt-qc-stereo-Song.html",
    });
    const backend = stereoBackendOver(bridge);
    const report = await backend.stereoMeasure("/masters/Song.wav");
    expect(report.integrated_lufs).toBeNull();
    expect(report.platforms).toHaveLength(1);
    expect(report.platforms[0]).toMatchObject({ id: "x", name: "x", kind: "normalization", gain_db: null, within_tolerance: null });
    expect(await backend.exportStereoReport("/masters/Song.wav")).toBe("/tmp/quelt-qc-stereo-Song.html");
    expect(bridge.calls).toEqual([
      { command: "stereo_measure", args: { path: "/masters/Song.wav" } },
      { command: "export_stereo_report", args: { path: "/masters/Song.wav" } },
    ]);
  });

  it("refuses an answer without a path", () => {
    expect(() => asStereoReport({ file_name: "x.wav" })).toThrow();
    expect(() => asStereoReport(null)).toThrow();
  });
});
