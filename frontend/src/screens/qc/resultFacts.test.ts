import { afterEach, describe, expect, it } from "vitest";

import {
  admFact,
  basisLabel,
  formatBitDepth,
  formatDuration,
  formatSampleRate,
  loudnessFigure,
  markupRuns,
  nonFiniteLine,
  sourceChannelsLine,
  trimMeters,
  unavailableBanner,
} from "./resultFacts";
import { setLanguage } from "../../i18n/i18n";
import { admMaster, plainWav } from "../../testing/analyses";
import type { AtmosTrims, LayoutTrim, LoudnessReport, SourceChannels } from "../../wire";

describe("fact formats", () => {
  it.each([
    { value: 48000, rate: "48000 Hz", depth: "48000-bit", duration: "48000.0 s" },
    { value: 24, rate: "24 Hz", depth: "24-bit", duration: "24.0 s" },
    { value: 214.46, rate: "214.46 Hz", depth: "214.46-bit", duration: "214.5 s" },
    { value: 0, rate: "n/a", depth: "n/a", duration: "n/a" },
    { value: null, rate: "n/a", depth: "n/a", duration: "n/a" },
  ])("$value", ({ value, rate, depth, duration }) => {
    expect([formatSampleRate(value), formatBitDepth(value), formatDuration(value)]).toEqual([rate, depth, duration]);
  });
});

describe("admFact", () => {
  it.each([
    { dynamic: true, text: "10 bed · 4 obj (dynamic)" },
    { dynamic: false, text: "10 bed · 4 obj (static)" },
    { dynamic: null, text: "10 bed · 4 obj" },
  ])("is_dynamic $dynamic", ({ dynamic, text }) => {
    expect(admFact({ ...admMaster().probe, is_dynamic: dynamic })).toBe(text);
  });
});

describe("basisLabel", () => {
  it.each([
    { basis: "render-5.1-bed-prologic-96k", label: "QUELT 5.1 bed Pro Logic IIx (96 kHz)" },
    { basis: "render-5.1-bed-fold", label: "QUELT 5.1 bed downmix" },
    { basis: "dolby-renderer-report", label: "Dolby Renderer" },
    { basis: "source-bed", label: "Source PCM" },
    { basis: "unavailable", label: "Loudness basis unavailable" },
    { basis: "toString", label: "Loudness basis unavailable" },
  ])("$basis", ({ basis, label }) => {
    expect(basisLabel(basis)).toBe(label);
  });
});

describe("markupRuns", () => {
  it.each([
    { text: "Not an **Atmos Master**", runs: [["Not an ", false], ["Atmos Master", true]] },
    { text: "**A** and **B**!", runs: [["A", true], [" and ", false], ["B", true], ["!", false]] },
    { text: "no marks", runs: [["no marks", false]] },
    { text: "an **unpaired mark", runs: [["an **unpaired mark", false]] },
    { text: "**<img src=x onerror=alert(1)>**", runs: [["<img src=x onerror=alert(1)>", true]] },
  ])("$text", ({ text, runs }) => {
    expect(markupRuns(text).map((run) => [run.text, run.bold])).toEqual(runs);
  });
});

describe("unavailableBanner", () => {
  const withLoudness = (loudness: Partial<LoudnessReport>) => {
    const analysis = admMaster();
    return { ...analysis, loudness: { ...analysis.loudness!, ...loudness } };
  };
  it.each([
    {
      name: "no numbers: not measured, with the error",
      loudness: { basis: "unavailable", integrated_lufs: null, true_peak_dbtp: null, basis_error: "E" },
      title: "Loudness not measured",
      body: 'The loudness pass could not run - E. True Peak and Integrated loudness are marked "analysis incomplete" in the QC table.',
    },
    {
      name: "diagnostic numbers without an error",
      loudness: { basis: "unavailable", integrated_lufs: -20 },
      title: "Loudness basis unavailable",
      body: 'ADM parse/render failed; the numbers are diagnostic source-bed values only. True Peak and Integrated loudness are marked "analysis incomplete" in the QC table.',
    },
    {
      name: "diagnostic numbers with an error",
      loudness: { basis: "unavailable", basis_error: "axml: no audioProgramme" },
      title: "Loudness basis unavailable",
      body: 'ADM parse/render failed; the numbers are diagnostic source-bed values only - axml: no audioProgramme. True Peak and Integrated loudness are marked "analysis incomplete" in the QC table.',
    },
  ])("$name", ({ loudness, title, body }) => {
    expect(unavailableBanner(withLoudness(loudness))).toEqual({ title, body });
  });

  it("has no banner on a measured basis or without loudness", () => {
    expect(unavailableBanner(admMaster())).toBeUndefined();
    expect(unavailableBanner({ ...admMaster(), loudness: null })).toBeUndefined();
  });
});

describe("trimMeters", () => {
  const block = (mode: LayoutTrim["mode"], layout: string | null, surround: number | null = null, height: number | null = null): LayoutTrim => ({
    layout,
    mode,
    surround_db: surround,
    height_db: height,
  });
  it.each<{ name: string; trims: AtmosTrims; meters: [string, string][] }>([
    {
      name: "all automatic: one meter",
      trims: { all_automatic: true, blocks: [block("manual", "7.1", -3, -3)] },
      meters: [["Trims", "automatic"]],
    },
    {
      name: "manual blocks by layout, or by slot among all blocks",
      trims: { all_automatic: false, blocks: [block("automatic", "2.0 Direct"), block("manual", "5.1 and 2.0 downmix", -3), block("unknown", null), block("manual", null, 0, -1.5)] },
      meters: [
        ["5.1 and 2.0 downmix", "S -3.00 / H n/a dB"],
        ["slot 4", "S 0.00 / H -1.50 dB"],
      ],
    },
    { name: "no manual block: an empty trim area", trims: { all_automatic: false, blocks: [block("unknown", "7.1")] }, meters: [] },
  ])("$name", ({ trims, meters }) => {
    expect(trimMeters(trims).map((meter) => [meter.label, meter.value])).toEqual(meters);
  });
});

describe("NaN or infinite samples", () => {
  afterEach(() => setLanguage("en"));
  const broken: LoudnessReport = {
    ...plainWav().loudness!,
    integrated_lufs: null,
    true_peak_dbtp: null,
    non_finite_samples: { count: 3, first_channel: 4, first_secs: 61.25 },
  };

  it("put a word in place of every figure and say where the first lies", () => {
    expect(loudnessFigure(broken, "n/a")).toBe("not measurable");
    expect(nonFiniteLine(broken)).toBe(
      "NaN or infinite samples: 3, the first on channel 5 at 61.250 s. No loudness or peak is measured over them.",
    );
    setLanguage("ja");
    expect(loudnessFigure(broken, "n/a")).toBe("測定不能");
  });

  it("leave a measured report as it is", () => {
    const measured = plainWav().loudness!;
    expect(loudnessFigure(measured, "-14.2 LUFS")).toBe("-14.2 LUFS");
    expect(nonFiniteLine(measured)).toBeUndefined();
    expect(nonFiniteLine(null)).toBeUndefined();
  });
});

describe("sourceChannelsLine", () => {
  afterEach(() => setLanguage("en"));
  const measured = (placed: SourceChannels): LoudnessReport => ({ ...plainWav().loudness!, source_channels: placed });

  // The same lines as the HTML report's.
  it.each<{ name: string; placed: SourceChannels; line: string }>([
    {
      name: "2.1 by its mask",
      placed: { order: "channel-mask", lfe: [2], no_speaker: [] },
      line: "Weighted by the speakers the file's channel mask names. Left out of the loudness sum: channel 3 (LFE).",
    },
    {
      name: "16 channels whose mask names 12 speakers",
      placed: { order: "channel-mask", lfe: [3], no_speaker: [12, 13, 14, 15] },
      line: "Weighted by the speakers the file's channel mask names. Left out of the loudness sum: channel 4 (LFE); channels 13\u201316 (no speaker in the file's mask).",
    },
    {
      name: "two channels past the mask, apart from each other",
      placed: { order: "channel-mask", lfe: [], no_speaker: [4, 5, 9] },
      line: "Weighted by the speakers the file's channel mask names. Left out of the loudness sum: channels 5, 6, 10 (no speaker in the file's mask).",
    },
    {
      name: "quad by its mask",
      placed: { order: "channel-mask", lfe: [], no_speaker: [] },
      line: "Weighted by the speakers the file's channel mask names. Every channel is in the loudness sum.",
    },
    {
      name: "10 channels without a mask",
      placed: { order: "bed", lfe: [3], no_speaker: [6, 7, 8, 9] },
      line: "The file names no speakers, so the bed order L, R, C, LFE, Ls, Rs is assumed. Left out of the loudness sum: channel 4 (LFE); channels 7\u201310 (past the bed order).",
    },
    {
      name: "12 channels without a mask",
      placed: { order: "bus-7.1.4", lfe: [3], no_speaker: [] },
      line: "The file names no speakers, so with 12 channels the 7.1.4 bus order L, R, C, LFE, Lss, Rss, Lrs, Rrs, Ltf, Rtf, Ltr, Rtr is assumed. Left out of the loudness sum: channel 4 (LFE).",
    },
  ])("$name", ({ placed, line }) => {
    expect(sourceChannelsLine(measured(placed))).toBe(line);
  });

  it("joins the parts as the language does", () => {
    setLanguage("ja");
    expect(sourceChannelsLine(measured({ order: "channel-mask", lfe: [3], no_speaker: [12, 13, 14, 15] }))).toBe(
      "ファイルのチャンネルマスクが示すスピーカーで重み付けしています。ラウドネスの合計から除外：チャンネル 4（LFE）、チャンネル 13\u201316（ファイルのマスクにスピーカーなし）。",
    );
  });

  it("has no line for an ADM master, a render basis or an order it does not know", () => {
    expect(sourceChannelsLine(admMaster().loudness)).toBeUndefined();
    expect(sourceChannelsLine(null)).toBeUndefined();
    expect(sourceChannelsLine(measured({ order: "speakers", lfe: [], no_speaker: [] }))).toBeUndefined();
  });
});
