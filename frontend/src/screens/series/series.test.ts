import { afterEach, describe, expect, it } from "vitest";

import { setLanguage } from "../../i18n/i18n";

import {
  basisLabel,
  comparisonRows,
  episodeLabel,
  episodeNumberFromName,
  mergeEpisodes,
  pendingNumber,
  referenceLevel,
  roundedDifference,
  seasonMedian,
  seriesBaseName,
  seriesFailure,
  seriesMessageText,
} from "./series";
import type { SeriesEpisode, SeriesTrack } from "./seriesStore";

const ep = (number: number, integrated: number | null, basis = "surround-51"): SeriesEpisode => ({
  number,
  fileName: `ep${number}.wav`,
  integrated,
  peak: -1,
  range: 5,
  basis,
});
const track = (episodes: SeriesEpisode[], reference: number | null = null): SeriesTrack => ({ reference, episodes });

describe("episodeNumberFromName", () => {
  it.each([
    ["Show_S01E02.wav", 2],
    ["Show ep-10 final.wav", 10],
    ["Show_S02E07_mix.wav", 7],
    ["ep 12.wav", 12],
    ["E03.wav", 3],
    ["/masters/Season 2/s2 e_05.WAV", 5],
    ["第3集.wav", 3],
    ["剧名 第 12 集 混音.wav", 12],
    ["Season1.wav", null],
    ["Series07.wav", null],
    ["Episode7.wav", null], // "e" must be followed by digits, not letters
    ["Show_E02b.wav", null], // the digits must end the word
    ["Show_E00.wav", null],
    ["Show_E9007199254740993.wav", null], // not a safe integer
    ["C:\\Masters\\Show_E04.wav", 4],
  ])("%s reads %s", (name, number) => {
    expect(episodeNumberFromName(name)).toBe(number);
  });
});

describe("small helpers", () => {
  it("labels episodes with two digits at least", () => {
    expect([1, 12, 105].map(episodeLabel)).toEqual(["EP01", "EP12", "EP105"]);
  });

  it("takes the base name after either separator", () => {
    expect(seriesBaseName("/a/b\\c.wav")).toBe("c.wav");
    expect(seriesBaseName("c.wav")).toBe("c.wav");
  });

  it.each([
    ["7", 7],
    [" 12 ", 12],
    ["", null],
    ["0", null],
    ["-3", null],
    ["2.5", null],
    ["abc", null],
  ])("reads the number field %j as %s", (text, number) => {
    expect(pendingNumber(text)).toBe(number);
  });
});

describe("roundedDifference", () => {
  // Values whose differences lie clear of a decimal half, so the rule decides and not the binary
  // representation of the inputs.
  it.each([
    { a: -20, b: -18.04, rounded: -2 },
    { a: -20, b: -18.06, rounded: -1.9 },
    { a: -18.04, b: -20, rounded: 2 },
    { a: -23.27, b: -23, rounded: -0.3 },
    { a: -23.23, b: -23, rounded: -0.2 },
    { a: -23.02, b: -23, rounded: 0 },
    { a: -25, b: -23, rounded: -2 },
    { a: null, b: -23, rounded: null },
    { a: -23, b: null, rounded: null },
  ])("$a − $b is $rounded", ({ a, b, rounded }) => {
    expect(roundedDifference(a, b)).toBe(rounded);
  });

  it("rounds exact halves away from zero", () => {
    // 0.25 and 0.75 are exact in binary, and so are these differences.
    expect(roundedDifference(-20.25, -20)).toBe(-0.3);
    expect(roundedDifference(-19.75, -20)).toBe(0.3);
    expect(roundedDifference(-20.75, -20)).toBe(-0.8);
  });

  it("gives zero, never minus zero, for a difference that rounds to nothing", () => {
    expect(Object.is(roundedDifference(-23.02, -23), 0)).toBe(true);
  });
});

describe("seasonMedian", () => {
  it.each([
    { levels: [], median: null },
    { levels: [-23], median: null },
    { levels: [-23, null], median: null },
    { levels: [-20, -24, -22], median: -22 },
    { levels: [-20, -24, -22, -21], median: -21.5 },
    { levels: [null, -20, -24], median: -22 },
  ])("of $levels is $median", ({ levels, median }) => {
    expect(seasonMedian(levels.map((level, i) => ep(i + 1, level)))).toBe(median);
  });
});

describe("mergeEpisodes", () => {
  it("replaces episodes of the same number and keeps them in number order", () => {
    const merged = mergeEpisodes(track([ep(1, -23), ep(3, -24)], 3), [ep(2, -22), { ...ep(1, -25), fileName: "new.wav" }]);
    expect(merged.episodes.map((e) => [e.number, e.fileName])).toEqual([
      [1, "new.wav"],
      [2, "ep2.wav"],
      [3, "ep3.wav"],
    ]);
    expect(merged.reference).toBe(3);
  });

  it("goes back to the median when the reference episode loses its loudness", () => {
    expect(mergeEpisodes(track([ep(1, -23), ep(2, -24)], 2), [ep(2, null)]).reference).toBeNull();
  });
});

describe("comparisonRows", () => {
  const columns = (t: SeriesTrack) =>
    comparisonRows(t).map((row) => [row.number, row.againstPrevious, row.againstReference, row.review]);

  it("compares with the previous episode number only, and with the season median", () => {
    // Median of -23, -24, -21 is -23.
    expect(columns(track([ep(1, -23), ep(2, -24), ep(4, -21)]))).toEqual([
      [1, null, 0, false],
      [2, -1, -1, false],
      [4, null, 2, false], // EP03 is missing, so EP04 has no previous episode
    ]);
  });

  it("flags a drop of 2.0 LU or more after rounding, and never an increase", () => {
    const rows = comparisonRows(track([ep(1, -18.04), ep(2, -20), ep(3, -18.04), ep(4, -19.98), ep(5, -21.98)], 1));
    expect(rows.map((row) => [row.againstPrevious, row.againstReference, row.review])).toEqual([
      [null, 0, false],
      [-2, -2, true], // a drop of 1.96 LU rounds to 2.0
      [2, 0, false],
      [-1.9, -1.9, false], // a drop of 1.94 LU stays below
      [-2, -3.9, true], // exactly 2.0 LU
    ]);
  });

  it("compares each basis with its own median, and shows no season level across bases", () => {
    const mixed = track([
      ep(1, -20, "render-5.1-bed"),
      ep(2, -22, "render-5.1-bed"),
      ep(3, -30, "atmos-rerender-51"),
      ep(4, -26, "atmos-rerender-51"),
    ]);
    expect(columns(mixed)).toEqual([
      [1, null, 1, false],
      [2, -2, -1, true],
      [3, null, -2, true], // the previous episode has another basis
      [4, 4, 2, false],
    ]);
    expect(referenceLevel(mixed)).toBeNull();
    expect(referenceLevel(track(mixed.episodes.slice(0, 2)))).toBe(-21);
  });

  it("has no reference value with one episode, or for a reference on another basis", () => {
    expect(columns(track([ep(1, -23)]))).toEqual([[1, null, null, false]]);
    const other = track([ep(1, -20, "render-7.1.4"), ep(2, -25, "render-5.1-bed")], 1);
    expect(columns(other)).toEqual([
      [1, null, 0, false],
      [2, null, null, false],
    ]);
    expect(referenceLevel(other)).toBe(-20);
  });

  it("leaves an episode without loudness uncompared", () => {
    expect(columns(track([ep(1, -23), ep(2, null), ep(3, -24)]))).toEqual([
      [1, null, 0.5, false],
      [2, null, null, false],
      [3, null, -0.5, false],
    ]);
  });
});

describe("basisLabel", () => {
  it.each([
    ["renderer:5.2.1:1.7", "Dolby Renderer · 5.2.1 / 1.7"],
    ["render-5.1-bed", "QC render · 5.1-bed"],
    ["render-7.1.4", "QC render · 7.1.4"],
    ["atmos-rerender-51", "5.1 loudness re-render"],
    ["surround-51", "5.1 PCM"],
    ["stereo-direct", "2.0 PCM"],
  ])("%s reads %s", (basis, label) => {
    expect(basisLabel(basis)).toBe(label);
  });
});

describe("seriesFailure", () => {
  it.each([
    ["layout", "series.layoutError"],
    ["pcm", "series.pcmError"],
    ["adm", "series.admError"],
    ["render", "series.renderError"],
    ["report", "series.reportError"],
    ["read", "series.fileError"],
    // A stereo measurement's sentence that contains a word is not that word.
    ["This is a Dolby Atmos ADM master; measure it on the QC tab.", "series.fileError"],
    ["layout ", "series.fileError"],
    ["Layout", "series.fileError"],
    ["constructor", "series.fileError"],
    [new Error("pcm"), "series.pcmError"],
    [{ kind: "read" }, "series.fileError"],
    // A measurement that met NaN or infinite samples answers its word with where they lie.
    [{ error: "render", non_finite_samples: { count: 1, first_channel: 1, first_secs: 0.5 } }, "series.renderError"],
  ])("%j gives %s", (error, key) => {
    expect(seriesFailure(undefined, error).key).toBe(key);
  });
});

describe("seriesMessageText", () => {
  afterEach(() => setLanguage("en"));

  it("says where NaN or infinite samples lie after the message, in the page's language", () => {
    const message = seriesFailure("ep04.wav", { error: "render", non_finite_samples: { count: 3, first_channel: 1, first_secs: 0.5 } });
    expect(message).toEqual({ file: "ep04.wav", key: "series.renderError", nonFinite: { count: 3, first_channel: 1, first_secs: 0.5 } });
    // A space after a sentence's full stop, none after a full-width one.
    for (const [language, text] of [
      ["en", "QC could not obtain a usable Atmos render measurement for this master. NaN or infinite samples: 3, the first on channel 2 at 0.500 s. No loudness or peak is measured over them."],
      ["ja", "このマスターでは、使える Atmos レンダーの測定値を得られませんでした。NaN または無限大のサンプル：3 個、最初はチャンネル 2 の 0.500 秒。これらのサンプルではラウドネスもピークも測定しません。"],
      ["cn", "QC 无法为此母版获得可用的 Atmos 渲染测量值。NaN 或无穷大采样：3 个，第一个在声道 2 的 0.500 秒处。不会对这些采样测量响度或峰值。"],
      ["ko", "이 마스터에서 쓸 수 있는 Atmos 렌더 측정값을 얻지 못했습니다. NaN 또는 무한대 샘플: 3개, 첫 번째는 채널 2의 0.500초. 이 샘플로는 라우드니스와 피크를 측정하지 않습니다."],
    ] as const) {
      setLanguage(language);
      expect(seriesMessageText(message), language).toBe(`ep04.wav · ${text}`);
    }
  });

  it("reads no place from any other error", () => {
    expect(seriesFailure("ep04.wav", { error: "render", non_finite_samples: { count: 3 } }).nonFinite).toBeUndefined();
    expect(seriesFailure("ep04.wav", "render").nonFinite).toBeUndefined();
    expect(seriesMessageText({ key: "series.saveError" })).toBe("QC could not save the change. Your previous measurements are still on file.");
  });
});
