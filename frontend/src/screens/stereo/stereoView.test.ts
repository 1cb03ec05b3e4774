import { beforeEach, describe, expect, it } from "vitest";

import type { PlatformPreview } from "./stereoBackend";
import { platformRow, sourceHost, stereoHeadlines, type PlatformCell } from "./stereoView";
import { setLanguage } from "../../i18n/i18n";
import { EIGHT_PLATFORMS, preview, stereoReport } from "../../testing/stereoReports";

const M = "\u2212"; // the minus sign of the loudness tables

beforeEach(() => setLanguage("en"));

describe("platformRow", () => {
  const unpublished = "The platform does not say whether turning up is limited";
  it.each<{ id: string; kind: string; cells: PlatformCell[]; host: string }>([
    {
      id: "spotify-normal",
      kind: "Loudness normalization",
      cells: [
        { text: `${M}14.0 LUFS` },
        { text: `${M}3.0 dB` },
        { text: `${M}3.5 dBTP` },
        { text: `${M}0.5 / ${M}2.0 dBTP`, over: true },
      ],
      host: "support.spotify.com",
    },
    {
      id: "spotify-loud",
      kind: "Loudness normalization",
      cells: [{ text: `${M}11.0 LUFS` }, { text: "+2.0 dB" }, { text: "platform limiter" }, { text: `${M}0.5 / ${M}1.0 dBTP`, over: false }],
      host: "support.spotify.com",
    },
    {
      id: "spotify-quiet",
      kind: "Loudness normalization",
      cells: [
        { text: `${M}19.0 LUFS` },
        { text: "+5.0 dB", note: unpublished },
        { text: "4.5 dBTP", note: "(assuming no limiting)" },
        { text: `${M}0.5 / ${M}1.0 dBTP`, over: false },
      ],
      host: "support.spotify.com",
    },
    {
      id: "apple-podcasts",
      kind: "Delivery target ±1.0 LU",
      cells: [
        { text: `${M}16.0 LUFS`, note: "outside ±1.0 LU" },
        { text: `${M}5.0 dB` },
        { text: `${M}5.5 dBTP` },
        { text: `${M}0.5 / ${M}1.0 dBTP`, over: true },
      ],
      host: "podcasters.apple.com",
    },
    { id: "apple-music", kind: "Loudness normalization", cells: [{ text: "not published" }], host: "www.apple.com" },
    {
      id: "youtube",
      kind: "Loudness normalization",
      cells: [{ text: "not published" }, { text: "not published" }, { text: "not published" }, { text: `${M}0.5 / ${M}1.0 dBTP`, over: true }],
      host: "support.google.com",
    },
    {
      id: "amazon-music",
      kind: "Loudness normalization",
      cells: [{ text: `${M}14.0 LUFS` }, { text: "not measurable" }, { text: "not measurable" }, { text: "not measurable" }],
      host: "",
    },
    {
      id: "deezer",
      kind: "Delivery target ±0.5 LU",
      cells: [{ text: `${M}11.0 LUFS`, note: "within ±0.5 LU" }, { text: "+0.0 dB" }, { text: `${M}0.5 dBTP` }, { text: "not published" }],
      host: "deezer.com/help/normalization",
    },
  ])("$id", ({ id, kind, cells, host }) => {
    const row = EIGHT_PLATFORMS.find((platform) => platform.id === id) as PlatformPreview;
    expect(platformRow(row, -0.5)).toEqual({ name: row.name, kind, cells, host, verifiedOn: "2026-11-05" });
  });

  it("a master without a true peak shows the dash against the advice", () => {
    const row = platformRow(EIGHT_PLATFORMS[1] as PlatformPreview, null);
    expect(row.cells[3]).toEqual({ text: `\u2014 / ${M}1.0 dBTP`, over: false });
  });
});

describe("sourceHost", () => {
  it.each([
    { url: "https://support.spotify.com/us/artists/", host: "support.spotify.com" },
    { url: "HTTPS://support.google.com?answer=1", host: "support.google.com" },
    { url: "svn+ssh.1-x://host.example#part", host: "host.example" },
    { url: "deezer.com/help", host: "deezer.com/help" },
    { url: "mailto:help@example.org", host: "mailto:help@example.org" },
    { url: "1http://x.org/", host: "1http://x.org/" },
    { url: "", host: "" },
  ])("$url gives $host", ({ url, host }) => {
    expect(sourceHost(url)).toBe(host);
  });
});

describe("stereoHeadlines", () => {
  const spotify = EIGHT_PLATFORMS[0] as PlatformPreview;
  const tpOver = `True peak ${M}0.5 dBTP is above Spotify's advice of ${M}2.0 dBTP for this loudness.`;
  const withSpotify = (row: Partial<PlatformPreview>) => stereoReport({ platforms: [{ ...spotify, master_tp_over_advice: false, ...row }] });
  it.each([
    { name: "turned down", report: stereoReport(), lines: [`${M}11.0 LUFS. Spotify (default setting) will turn it down by 3.0 dB.`, tpOver] },
    {
      name: "turned up",
      report: withSpotify({ status: "turned-up", gain_db: 2.04 }),
      lines: [`${M}11.0 LUFS. Spotify (default setting) will turn it up by 2.0 dB.`],
    },
    {
      name: "turned up as far as the true peak allows",
      report: withSpotify({ status: "turned-up", gain_db: 0.5, gain_limited_by_true_peak: true }),
      lines: [`${M}11.0 LUFS. Spotify will only turn it up by 0.5 dB, because its true peak (${M}0.5 dBTP) leaves no more headroom.`],
    },
    {
      name: "unchanged",
      report: withSpotify({ status: "unchanged", gain_db: -0.02 }),
      lines: [`${M}11.0 LUFS. Spotify will leave it about where it is.`],
    },
    {
      name: "held where it is by its true peak",
      report: withSpotify({ status: "unchanged", gain_db: 0, gain_limited_by_true_peak: true }),
      lines: [`${M}11.0 LUFS. Spotify would turn it up, but its true peak (${M}0.5 dBTP) leaves no headroom, so it stays where it is.`],
    },
    { name: "not measurable, advice exceeded", report: withSpotify({ status: "not-measurable", master_tp_over_advice: true }), lines: [tpOver] },
    { name: "no Spotify row", report: stereoReport({ platforms: EIGHT_PLATFORMS.slice(1) }), lines: [] },
    {
      name: "silent",
      report: stereoReport({ integrated_lufs: null, true_peak_dbtp: null, platforms: [preview({ id: "spotify-normal", name: "Spotify", status: "not-measurable" })] }),
      lines: ["No measurable loudness (silent or too short)."],
    },
  ])("$name", ({ report, lines }) => {
    expect(stereoHeadlines(report)).toEqual(lines);
  });

  it("speaks the chosen language", () => {
    setLanguage("ja");
    expect(stereoHeadlines(stereoReport())[0]).toBe(`${M}11.0 LUFS。Spotify（デフォルト設定）では 3.0 dB 下げて再生されます。`);
  });
});
