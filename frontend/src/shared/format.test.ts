import { describe, expect, it } from "vitest";

import {
  baseName,
  fillPlaceholders,
  formatLevel,
  formatOneDecimal,
  formatTruePeak,
  formatValue,
  iamfSummary,
  isLoudnessUnavailable,
  isPlainWav,
  stripOutputPath,
} from "./format";
import { plainWav } from "../testing/analyses";
import type { Analysis, IamfInfo, QcProbe } from "../wire";

describe("formatTruePeak", () => {
  it.each([
    { value: -1.04, basis: "render-5.1-bed", text: "-1.0 dBTP" },
    { value: -1.04, basis: "render-7.1.4", text: "-1.04 dBTP" },
    { value: -1.04, basis: "render-5.1-motion-96k", text: "-1.0 dBTP" },
    { value: -0.26, basis: "dolby-renderer-report", text: "-0.3 dBTP" },
    { value: -2, basis: "source-bed", text: "-2.00 dBTP" },
    { value: null, basis: "render-5.1-bed", text: "n/a" },
  ])("$value on $basis reads $text", ({ value, basis, text }) => {
    expect(formatTruePeak(value, basis)).toBe(text);
  });
});

describe("formatOneDecimal", () => {
  it.each([
    { value: -14.04, signed: false, text: "\u221214.0" },
    { value: -0.02, signed: false, text: "\u22120.0" },
    { value: -0.02, signed: true, text: "\u22120.0" },
    { value: 0, signed: true, text: "+0.0" },
    { value: -0, signed: true, text: "+0.0" },
    { value: 3.26, signed: true, text: "+3.3" },
    { value: 3.26, signed: false, text: "3.3" },
    { value: null, signed: true, text: "—" },
    { value: undefined, signed: false, text: "—" },
    { value: Number.NaN, signed: false, text: "—" },
    { value: Number.NEGATIVE_INFINITY, signed: false, text: "—" },
  ])("$value (signed $signed) reads $text", ({ value, signed, text }) => {
    expect(formatOneDecimal(value, signed)).toBe(text);
  });
});

describe("formatLevel", () => {
  it.each([
    { value: -100.004, text: "-100.00" },
    { value: -100, text: "-100.0" },
    { value: -99.96, text: "-99.96" },
    { value: -23.04, text: "-23.0" },
    { value: 0, text: "0.0" },
  ])("$value reads $text", ({ value, text }) => {
    expect(formatLevel(value)).toBe(text);
  });
});

describe("formatValue", () => {
  it.each([
    { value: -23.04, decimals: 1, unit: " LUFS", text: "-23.0 LUFS" },
    { value: -31, decimals: 0, unit: " dB", text: "-31 dB" },
    { value: null, decimals: 1, unit: " LU", text: "n/a" },
    { value: undefined, decimals: 2, unit: "", text: "n/a" },
  ])("$value with $decimals decimals reads $text", ({ value, decimals, unit, text }) => {
    expect(formatValue(value, decimals, unit)).toBe(text);
  });
});

describe("stripOutputPath", () => {
  it.each([
    { path: "/a/master.wav", output: "/a/master_nosilent.wav" },
    { path: "/a.b/master", output: "/a.b/master_nosilent.wav" },
    { path: "/a/take.2.WAV", output: "/a/take.2_nosilent.WAV" },
    { path: "master", output: "master_nosilent.wav" },
  ])("$path gives $output", ({ path, output }) => {
    expect(stripOutputPath(path)).toBe(output);
  });
});

describe("baseName", () => {
  it.each([
    { path: "/music/album/01 Intro.wav", name: "01 Intro.wav" },
    { path: "/music/album/", name: "/music/album/" },
    { path: "plain.wav", name: "plain.wav" },
  ])("$path shows as $name", ({ path, name }) => {
    expect(baseName(path)).toBe(name);
  });
});

describe("iamfSummary", () => {
  const layered = (label: string) => ({ kind: "channel", layers: [{ label: "Stereo" }, { label }], ambisonics_order: null });
  const cases: { name: string; iamf: IamfInfo; text: string }[] = [
    { name: "simple profile without elements", iamf: { primary_profile: 0, audio_elements: [] }, text: "Simple" },
    {
      name: "last layer names a channel element",
      iamf: { primary_profile: 1, audio_elements: [layered("7.1.4")] },
      text: "Base · 7.1.4",
    },
    {
      name: "ambisonics order names a scene element",
      iamf: {
        primary_profile: 2,
        audio_elements: [layered("5.1.2"), { kind: "scene", layers: [], ambisonics_order: 3 }],
      },
      text: "Base-Enhanced · 5.1.2 + ambisonics 3",
    },
    {
      name: "unknown profile number and a bare kind",
      iamf: { primary_profile: 7, audio_elements: [{ kind: "scene", layers: [], ambisonics_order: null }] },
      text: "profile 7 · scene",
    },
    { name: "profile missing", iamf: { primary_profile: null, audio_elements: [] }, text: "?" },
  ];
  it.each(cases)("$name", ({ iamf, text }) => {
    expect(iamfSummary(iamf)).toBe(text);
  });
});

const probe = (fields: Partial<QcProbe>): QcProbe => ({ ...plainWav("/a.wav").probe, ...fields });

describe("isPlainWav", () => {
  it.each([
    { name: "wav without ADM chunks", fields: {}, plain: true },
    { name: "wav with chna", fields: { has_chna: true }, plain: false },
    { name: "wav with axml", fields: { has_axml: true }, plain: false },
    { name: "mp4", fields: { container: "mp4" }, plain: false },
  ])("$name", ({ fields, plain }) => {
    expect(isPlainWav(probe(fields))).toBe(plain);
  });
});

describe("isLoudnessUnavailable", () => {
  const analysis = (loudness: Analysis["loudness"]): Analysis => ({ ...plainWav("/a.wav"), loudness });
  it.each([
    {
      name: "unavailable basis without figures",
      loudness: { basis: "unavailable", integrated_lufs: null, true_peak_dbtp: null, loudness_range_lu: null },
      unavailable: true,
    },
    {
      name: "unavailable basis with diagnostic figures",
      loudness: { basis: "unavailable", integrated_lufs: -20, true_peak_dbtp: null, loudness_range_lu: null },
      unavailable: false,
    },
    {
      name: "a measured basis",
      loudness: { basis: "render-7.1.4", integrated_lufs: null, true_peak_dbtp: null, loudness_range_lu: null },
      unavailable: false,
    },
    { name: "no loudness record", loudness: null, unavailable: false },
  ])("$name", ({ loudness, unavailable }) => {
    expect(isLoudnessUnavailable(analysis(loudness))).toBe(unavailable);
  });
});

describe("formatOneDecimal", () => {
  it.each([
    { value: -14.04, signed: false, text: "\u221214.0" },
    { value: -0.02, signed: false, text: "\u22120.0" },
    { value: -0.02, signed: true, text: "\u22120.0" },
    { value: 0, signed: true, text: "+0.0" },
    { value: -0, signed: true, text: "+0.0" },
    { value: 0, signed: false, text: "0.0" },
    { value: 3.25, signed: true, text: "+3.3" },
    { value: 6.04, signed: false, text: "6.0" },
    { value: null, signed: true, text: "\u2014" },
    { value: undefined, signed: false, text: "\u2014" },
    { value: Number.NaN, signed: false, text: "\u2014" },
    { value: Number.NEGATIVE_INFINITY, signed: false, text: "\u2014" },
    { value: -0.04, signed: true, text: "\u22120.0" },
    { value: -0, signed: false, text: "0.0" },
    { value: 2.25, signed: false, text: "2.3" },
    { value: 3, signed: true, text: "+3.0" },
    { value: Number.NEGATIVE_INFINITY, signed: true, text: "\u2014" },
  ])("$value (signed: $signed) reads $text", ({ value, signed, text }) => {
    expect(formatOneDecimal(value, signed)).toBe(text);
  });
});

describe("fillPlaceholders", () => {
  it.each<{ text: string; values: Record<string, string | number>; filled: string }>([
    { text: "Track {n}", values: { n: 3 }, filled: "Track 3" },
    { text: "{i} LUFS, {g} dB", values: { i: "−14.0" }, filled: "−14.0 LUFS, {g} dB" },
    { text: "{a}{b}", values: { a: "{b}", b: "x" }, filled: "{b}x" },
    { text: "{toString} {constructor}", values: {}, filled: "{toString} {constructor}" },
  ])("$text with $values", ({ text, values, filled }) => {
    expect(fillPlaceholders(text, values)).toBe(filled);
  });
});
