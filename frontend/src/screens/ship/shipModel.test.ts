import { describe, expect, it } from "vitest";

import type { BlockerRow, PlanView, ProfileRow } from "./shipBackend";
import {
  allowFailOffered,
  baseName,
  basicsComplete,
  blockerLine,
  errorCardText,
  formatBytes,
  initialFields,
  isCancelText,
  missingRequired,
  newOpId,
  overridesCover,
  pathPieces,
  resubmissionNumber,
  shipRequest,
  sidecarDirOf,
  todayStamp,
  trackNumber,
} from "./shipModel";

const umg: ProfileRow = {
  id: "umg-atmos",
  display_name: "UMG",
  required_fields: ["artist", "product-title", "track-title", "mixer-initials", "studio-location", "delivery-date"],
  stereo_evidence_required: true,
};

const plan = (blocked: string[], output = "blocked"): PlanView => ({
  profile: "sony-music-atmos",
  root: "Root",
  entries: [],
  blocked: blocked.map((kind) => ({ kind, display: kind, context: {} })),
  warnings: [],
  output,
  overridable_by_allow_fail: blocked.length > 0 && blocked.every((kind) => kind === "qc_fail"),
  resumable: false,
});

describe("the request record", () => {
  it("sends the typed names untrimmed, empty optional texts as null and the default profile", () => {
    const fields = {
      ...initialFields(),
      artist: " A ",
      product_title: "P",
      track_title: "T ",
      product_number: "",
      mixer_initials: "   ",
      studio_location: " Room 1 ",
      delivery_date: "",
    };
    expect(shipRequest("/m/x.wav", null, fields)).toEqual({
      path: "/m/x.wav",
      profile: "sony-music-atmos",
      artist: " A ",
      product_title: "P",
      product_number: null,
      track_no: 1,
      track_title: "T ",
      damf_dir: null,
      stereo_ref: null,
      mixer_initials: null,
      studio_location: "Room 1",
      delivery_date: null,
      resubmission: null,
    });
    expect(shipRequest("/m/x.wav", "umg-atmos", { ...fields, product_number: " " }).product_number).toBe(" ");
  });

  it.each([
    ["", null],
    ["1", null],
    ["2.5", null],
    ["abc", null],
    ["-2", null],
    ["2", 2],
    ["10", 10],
  ])("resubmission %j sends %j", (typed, sent) => {
    expect(resubmissionNumber(typed)).toBe(sent);
  });

  it.each([
    ["0", 1],
    ["-3", 1],
    ["abc", 1],
    ["2.5", 1],
    ["", 1],
    ["2", 2],
    ["12", 12],
  ])("track # typed as %j keeps or sets %j", (typed, number) => {
    expect(trackNumber(typed, 1)).toBe(number);
  });
});

describe("required fields", () => {
  it("lists the profile's missing fields in its order and holds the plan back", () => {
    const fields = { ...initialFields(), artist: "A", product_title: "P", track_title: "T", delivery_date: "20250101" };
    expect(missingRequired(umg, fields)).toEqual(["ship.mixerInitialsLabel", "ship.studioLocationLabel"]);
    expect(basicsComplete(umg, fields)).toBe(false);
    expect(basicsComplete(umg, { ...fields, mixer_initials: "AB", studio_location: "L" })).toBe(true);
    expect(basicsComplete(undefined, { ...fields, artist: "  " })).toBe(false);
  });

  it("writes today's date as eight digits", () => {
    expect(todayStamp(new Date(2025, 0, 5))).toBe("20250105");
  });
});

describe("blocker lines", () => {
  const row = (kind: string, context: Record<string, unknown>, display = "shown as is"): BlockerRow => ({ kind, display, context });
  it.each([
    [row("qc_fail", { fail_items: ["True peak", "Integrated loudness"] }), "QC verdict is Fail (True peak,Integrated loudness). Enable “allow fail” to override."],
    [row("stereo_out_of_tolerance", { offset_ms: 12.34, peak_correlation: 0.4 }), "Stereo offset 12.3 ms / correlation 0.40 is out of tolerance for this profile."],
    [row("damf_mismatch", { adm_start_secs: 10.5, damf_offset_secs: 2 }), "The DAMF file is for a different session (adm_start 10.50000s vs damf_offset 2s)."],
    [row("damf_ambiguous", { count: 3 }), "Multiple .atmos files (3) match this ADM by offset; supply a folder with exactly one."],
    [row("stereo_out_of_tolerance", { offset_ms: null }), "Stereo offset {offset_ms} ms / correlation {peak_correlation} is out of tolerance for this profile."],
    [row("naming_violation", { name: "a b", rule: "no-spaces" }), "no-spaces: a b"],
    [
      row("source_wave64", {}),
      "The master is a Wave64 (.w64) file, which a delivery cannot carry under a .wav name: save the master as WAV/BWF first.",
    ],
    [row("something_new", {}), "shown as is"],
    [row("something_new", {}, ""), "something_new"],
  ])("%j", (blocker, line) => {
    expect(blockerLine(blocker)).toBe(line);
  });
});

describe("override gating", () => {
  it.each([
    [[], "ready", false, false, true],
    [[], "blocked", false, false, false],
    [["qc_fail"], "blocked", false, false, false],
    [["qc_fail"], "blocked", true, false, true],
    [["no_stereo_evidence"], "blocked", false, false, false],
    [["no_stereo_evidence"], "blocked", false, true, true],
    [["qc_fail", "no_stereo_evidence"], "blocked", true, false, false],
    [["qc_fail", "no_stereo_evidence"], "blocked", true, true, true],
    [["qc_fail", "damf_missing"], "blocked", true, true, false],
  ])("blockers %j (%s), allow fail %s, no stereo %s: %s", (blocked, output, allowFail, noStereo, enabled) => {
    expect(overridesCover(plan(blocked, output), allowFail, noStereo)).toBe(enabled);
  });
});

describe("what Allow fail offers", () => {
  // Allow fail is offered where ticking it can matter; once every box offered is ticked, the main
  // button goes only where no blocker is left uncovered.
  it.each([
    { blocked: ["qc_fail"], stereoBox: true, offered: true, ships: true },
    { blocked: ["qc_fail", "no_stereo_evidence"], stereoBox: true, offered: true, ships: true },
    { blocked: ["qc_fail", "no_stereo_evidence"], stereoBox: false, offered: false, ships: false },
    { blocked: ["no_stereo_evidence"], stereoBox: true, offered: false, ships: true },
    { blocked: ["qc_fail", "damf_missing"], stereoBox: true, offered: false, ships: false },
    { blocked: [], output: "ready", stereoBox: true, offered: false, ships: true },
  ])("blockers $blocked, stereo box shown $stereoBox: offered $offered, ships $ships", ({ blocked, output, stereoBox, offered, ships }) => {
    const shown = plan(blocked, output);
    expect(allowFailOffered(shown, stereoBox)).toBe(offered);
    expect(overridesCover(shown, allowFailOffered(shown, stereoBox), stereoBox)).toBe(ships);
  });
});

describe("small formats", () => {
  it.each([
    [1023, "1023 B"],
    [1024, "1.0 KiB"],
    [1048575, "1024.0 KiB"],
    [1048576, "1.0 MiB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it("takes paths apart", () => {
    expect(sidecarDirOf("/out/x__ship/manifest.json")).toBe("/out/x__ship");
    expect(baseName("/a/b.wav")).toBe("b.wav");
    expect(baseName("/a/b/")).toBe("/a/b/");
    expect(pathPieces("Root/Sub/file.wav")).toEqual(["Root/", "Sub/", "file.wav"]);
  });

  it("tells a cancel by the whole word", () => {
    expect(isCancelText("ship cancelled: Cancelled at copying")).toBe(true);
    expect(isCancelText("Ship CANCELLED")).toBe(true);
    expect(isCancelText("uncancelled")).toBe(false);
  });

  it("counts operation ids from one in base 36 time", () => {
    const first = newOpId(36);
    const [, time, n] = first.split("-");
    expect(time).toBe("10");
    expect(newOpId(36)).toBe(`ship-10-${Number(n) + 1}`);
  });

  it("shows run QC first as the screen's sentence", () => {
    expect(errorCardText("run QC first")).toBe("Run QC first");
    expect(errorCardText("other")).toBe("other");
  });
});
