import { afterEach, describe, expect, it } from "vitest";

import { asPreparedReview, asReviewScan, meBackendOver } from "./meBackend";
import { formatSampleTime, reviewErrorText, sourceFileName } from "./review";
import { setLanguage } from "../../i18n/i18n";
import { FakeBridge } from "../../testing/fakeBridge";

describe("formatSampleTime", () => {
  it.each([
    [0, "00:00.000"],
    [47, "00:00.000"],
    [48, "00:00.001"],
    [3_000_000, "01:02.500"],
    [48000 * 60 * 99 + 48000 * 59 + 47_999, "99:59.999"],
    [48000 * 60 * 100, "100:00.000"],
  ])("writes %i frames as %s", (frames, text) => {
    expect(formatSampleTime(frames)).toBe(text);
  });
});

describe("reviewErrorText", () => {
  afterEach(() => setLanguage("en"));

  it.each([
    [{ detail: "open /m/pm.wav: No such file or directory", kind: "read", role: "printmaster" }, "Printmaster · Unable to read the WAV/BWF file (open /m/pm.wav: No such file or directory)"],
    [{ detail: "Sample rate: 44100 Hz (48,000 Hz required)", kind: "format", role: "printmaster" }, "Printmaster · Unsupported PCM format (Sample rate: 44100 Hz (48,000 Hz required))"],
    [{ detail: "6 ch · WAVE channel mask 0x0", kind: "layout", role: "me" }, "M&E · Unsupported or unconfirmed channel layout. 5.1 requires a WAVE speaker mask. (6 ch · WAVE channel mask 0x0)"],
    [{ detail: "Printmaster / M&E", kind: "layout_mismatch", role: "me" }, "M&E · Channel layout differs from Printmaster (Printmaster / M&E)"],
    [{ detail: "2880000 / 2879999 samples", kind: "length", role: "me" }, "M&E · Sample count differs from Printmaster (2880000 / 2879999 samples)"],
    [{ detail: "0 / 48000 samples (Printmaster)", kind: "start", role: "guide" }, "Dialogue Guide · Conflicting BWF start reference (0 / 48000 samples (Printmaster))"],
    [{ detail: "", kind: "confirm", role: "guide" }, "Dialogue Guide · BWF start information is incomplete. I confirm all three files contain the same edit and begin at the same programme position."],
    [{ detail: "30000", kind: "range", role: "me" }, "M&E · Position is outside the programme (30000)"],
    ["M&E Review session changed. Check the sources again.", "M&E Review session changed. Check the sources again."],
    [{ kind: "nonsense", role: "me", detail: "x" }, '{"kind":"nonsense","role":"me","detail":"x"}'],
  ])("writes %j as its text", (error, text) => {
    expect(reviewErrorText(error)).toBe(text);
  });

  it("translates the issue text but keeps the role name and the detail", () => {
    setLanguage("de");
    const text = reviewErrorText({ detail: "1 / 2 samples", kind: "length", role: "me" });
    expect(text.startsWith("M&E · ")).toBe(true);
    expect(text.endsWith(" (1 / 2 samples)")).toBe(true);
    expect(text).not.toContain("Sample count differs");
  });
});

describe("sourceFileName", () => {
  it.each([
    ["/Mixes/Reel 1/PM.wav", "PM.wav"],
    ["C:\\Mixes\\ME.bwf", "ME.bwf"],
    ["guide.wav", "guide.wav"],
  ])("names %s %s", (path, name) => {
    expect(sourceFileName(path)).toBe(name);
  });
});

describe("M&E backend", () => {
  const info = {
    frames: 2_880_000,
    needs_confirmation: true,
    sources: [
      { channels: ["Left", "Right"], bits: 24, downmix: false },
      { channels: ["Left", "Right", "Center", "LFE", "Side Left", "Side Right"], bits: 24, downmix: true },
      { channels: ["Mono"], bits: 16, downmix: false },
    ],
  };

  it("sends the three paths, the id and the role, and passes the audio bytes through", async () => {
    const bytes = new ArrayBuffer(16);
    const bridge = new FakeBridge({
      me_prepare: () => ({ id: 4, info }),
      me_scan: () => ({ sufficient_guide: true, hits: [] }),
      me_audio: () => bytes,
    });
    const backend = meBackendOver(bridge);
    expect(await backend.prepare(["/a.wav", "/b.wav", "/c.wav"])).toEqual({ id: 4, info });
    expect(await backend.scan(4, true)).toEqual({ sufficient_guide: true, hits: [] });
    expect(await backend.audio(4, "guide", 24000)).toBe(bytes);
    expect(bridge.calls).toEqual([
      { command: "me_prepare", args: { paths: ["/a.wav", "/b.wav", "/c.wav"] } },
      { command: "me_scan", args: { id: 4, confirmed: true } },
      { command: "me_audio", args: { id: 4, role: "guide", start: 24000 } },
    ]);
  });

  it("passes a review issue on as the backend sent it", async () => {
    const issue = { detail: "", kind: "confirm", role: "guide" };
    const bridge = new FakeBridge({ me_scan: () => Promise.reject(issue) });
    await expect(meBackendOver(bridge).scan(1, false)).rejects.toBe(issue);
  });

  it("refuses answers of another form", () => {
    expect(() => asPreparedReview({ id: 1, info: { ...info, sources: [] } })).toThrow();
    expect(() => asPreparedReview({ info })).toThrow();
    expect(() => asReviewScan({ hits: [] })).toThrow();
  });
});
