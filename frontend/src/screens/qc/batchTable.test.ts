import { describe, expect, it } from "vitest";

import { batchCounts, rowDetail, rowLoudness, rowTruePeak, rowVerdict } from "./batchTable";
import type { BatchRow } from "./qcBackend";
import { admMaster, item, mp4File, plainWav, report } from "../../testing/analyses";
import type { Analysis, Status } from "../../wire";

const ok = (analysis: Analysis): BatchRow => ({
  name: analysis.probe.path.slice(analysis.probe.path.lastIndexOf("/") + 1),
  path: analysis.probe.path,
  analysis,
  error: null,
});
const failed = (name: string, error: string): BatchRow => ({ name, path: `/d/${name}`, analysis: null, error });

function withItems(statuses: Status[]): BatchRow {
  const analysis = admMaster("/d/x.wav");
  analysis.report = report(statuses.map((status, index) => item(`Check ${index}`, status)));
  return ok(analysis);
}

function withoutReport(): BatchRow {
  const analysis = admMaster("/d/plain.wav");
  analysis.report = null;
  return ok(analysis);
}

describe("rowVerdict", () => {
  const cases: { name: string; row: BatchRow; verdict: Status }[] = [
    { name: "an error is a fail", row: failed("bad.wav", "not a RIFF file"), verdict: "Fail" },
    { name: "a report rolls up", row: withItems(["Pass", "Warn"]), verdict: "Warn" },
    { name: "all passing", row: withItems(["Pass", "Pass"]), verdict: "Pass" },
    { name: "no report is a skip", row: withoutReport(), verdict: "Skip" },
    { name: "neither analysis nor error is a skip", row: { name: "", path: "", analysis: null, error: null }, verdict: "Skip" },
  ];
  it.each(cases)("$name", ({ row, verdict }) => {
    expect(rowVerdict(row)).toBe(verdict);
  });
});

describe("batchCounts", () => {
  it("counts pass, warn and fail rows and leaves skipped rows out", () => {
    const rows = [withItems(["Pass"]), withItems(["Warn"]), withItems(["Pass"]), failed("b.wav", "e"), withoutReport()];
    expect(batchCounts(rows)).toEqual({ pass: 2, warn: 1, fail: 1 });
    expect(batchCounts([])).toEqual({ pass: 0, warn: 0, fail: 0 });
  });
});

describe("row cells", () => {
  it("an ADM master shows its layout, level and true peak on a 5.1 basis with one decimal", () => {
    const row = ok(admMaster("/d/master.wav"));
    expect([rowDetail(row), rowLoudness(row), rowTruePeak(row)]).toEqual(["14ch · 10bed/4obj", "-18.0 LUFS", "-1.0 dBTP"]);
  });

  it("a source-bed true peak keeps two decimals", () => {
    const row = ok(plainWav("/d/stereo.wav"));
    expect([rowDetail(row), rowLoudness(row), rowTruePeak(row)]).toEqual(["2ch · 0bed/0obj", "-14.2 LUFS", "-0.96 dBTP"]);
  });

  it("a file without loudness leaves the level cells empty", () => {
    const row = ok(mp4File("/d/Finale.mp4"));
    expect([rowLoudness(row), rowTruePeak(row)]).toEqual(["", ""]);
  });

  it("unmeasured numbers leave their cells empty", () => {
    const analysis = admMaster("/d/quiet.wav");
    if (analysis.loudness) {
      analysis.loudness.integrated_lufs = null;
      analysis.loudness.true_peak_dbtp = null;
    }
    const row = ok(analysis);
    expect([rowLoudness(row), rowTruePeak(row)]).toEqual(["", ""]);
  });

  it("NaN or infinite samples say the levels cannot be measured", () => {
    const analysis = plainWav("/d/broken.wav");
    if (analysis.loudness) {
      analysis.loudness.integrated_lufs = null;
      analysis.loudness.true_peak_dbtp = null;
      analysis.loudness.non_finite_samples = { count: 1, first_channel: 0, first_secs: 0.5 };
    }
    const row = ok(analysis);
    expect([rowLoudness(row), rowTruePeak(row)]).toEqual(["not measurable", "not measurable"]);
  });

  it("an error row shows its text and no levels", () => {
    const row = failed("bad.wav", "probe bad.wav: not a RIFF file");
    expect([rowDetail(row), rowLoudness(row), rowTruePeak(row)]).toEqual(["probe bad.wav: not a RIFF file", "", ""]);
  });
});
