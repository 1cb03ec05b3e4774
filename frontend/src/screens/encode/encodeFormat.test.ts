import { describe, expect, it } from "vitest";

import { blockText, fixed, formatTime, progressPercent, remainingSeconds } from "./encodeFormat";

describe("encode figures", () => {
  it("writes times as m:ss after rounding", () => {
    const cases: [number | null, string][] = [
      [185.4, "3:05"],
      [59.6, "1:00"],
      [0, "0:00"],
      [100, "1:40"],
      [-1, "n/a"],
      [Number.NaN, "n/a"],
      [Number.POSITIVE_INFINITY, "n/a"],
      [null, "n/a"],
    ];
    for (const [seconds, text] of cases) expect(formatTime(seconds)).toBe(text);
  });

  it("gives the remaining time and the bar's percentage", () => {
    expect(remainingSeconds(10, 100)).toBe(90);
    expect(remainingSeconds(120, 100)).toBe(0);
    expect(remainingSeconds(10, null)).toBeNull();
    expect(progressPercent(10, 100)).toBe(10);
    expect(progressPercent(150, 100)).toBe(100);
    expect(progressPercent(10, 0)).toBe(0);
    expect(progressPercent(10, null)).toBe(0);
    expect(fixed(null, 2)).toBe("n/a");
    expect(fixed(-0.254, 2)).toBe("-0.25");
  });

  it("words each block from its fields", () => {
    const cases: [Record<string, unknown> & { kind: string }, string][] = [
      [
        { kind: "capture_dropout", sidecar_dropouts: 0, at_window_seconds: 42.25, window_lag_samples: 3, global_lag_samples: 0 },
        "The capture is not continuous: the alignment lag changes at 42.3 s. Capture again.",
      ],
      [
        { kind: "capture_dropout", sidecar_dropouts: 4, at_window_seconds: null },
        "The capture helper reported 4 dropout(s). Capture again.",
      ],
      [
        { kind: "no_alignment", coarse_correlation: 0.31 },
        "No alignment found (peak envelope correlation 0.310); these two files do not look like the same programme.",
      ],
      [
        { kind: "sample_rate_mismatch", master: 48000, capture: 44100 },
        "The master is 48000 Hz and the capture is 44100 Hz; Encode does no sample-rate conversion.",
      ],
      [
        { kind: "endpoint_not_spatialised", channels: 2 },
        "The capture endpoint returned 2 channels, not a spatialised 7.1.4 bus. Choose a 7.1.4 output endpoint and capture again; this is an endpoint finding, not an encoder finding.",
      ],
      [
        { kind: "non_finite_capture", count: 3, first_channel: "Ltf", first_seconds: 61.25 },
        "The capture of the encoded file holds 3 NaN or infinite sample(s), the first on Ltf at 61.25 s. Nothing is compared over them; check the encoded file and its decoder, then capture again.",
      ],
      [{ kind: "unsupported_layout" }, "The capture layout has {channels} channels; Encode compares 7.1.4 (12) only."],
      [{ kind: "new_kind", message: "something new" }, "something new"],
      [{ kind: "new_kind", message: "" }, "new_kind"],
    ];
    for (const [block, text] of cases) expect(blockText(block)).toBe(text);
  });
});
