import { describe, expect, it } from "vitest";

import { asShipView } from "./shipBackend";

const incomplete = {
  manifest_path: "",
  sha256sums_path: "",
  delivery_note_path: "",
  status: "blocked",
  manifest_status: "incomplete",
  overrides: { allow_fail: false, resumed_from: null, no_stereo_evidence_ack: false },
  wrote: false,
  resumable: true,
};

describe("asShipView", () => {
  it.each([
    { name: "keeps the reason of an incomplete delivery", error: "source missing: /m/a.wav", kept: "source missing: /m/a.wav" },
    { name: "leaves out a reason that is no text", error: 3, kept: undefined },
    { name: "leaves out a missing reason", error: undefined, kept: undefined },
  ])("$name", ({ error, kept }) => {
    const view = asShipView({ ...incomplete, ...(error === undefined ? {} : { error }) });
    expect(view.resumable).toBe(true);
    expect(view.error).toBe(kept);
    expect("error" in view).toBe(kept !== undefined);
  });
});

describe("asShipView overrides", () => {
  it("reads what the manifest recorded, and none when the answer holds none", () => {
    const recorded = { allow_fail: true, resumed_from: "manifest.json", no_stereo_evidence_ack: true };
    expect(asShipView({ ...incomplete, overrides: recorded }).overrides).toEqual(recorded);
    expect(asShipView({ ...incomplete, overrides: null }).overrides).toBeNull();
    expect(asShipView({ ...incomplete, overrides: { resumed_from: 1 } }).overrides).toEqual({
      allow_fail: false,
      resumed_from: null,
      no_stereo_evidence_ack: false,
    });
  });
});
