// Encode reports as the backend answers them ({report, blocked}): a full comparison and a
// blocked one, for the Encode screen's tests.

const LABELS = ["L", "R", "C", "LFE", "Ls", "Rs", "Lrs", "Rrs", "Ltf", "Rtf", "Ltr", "Rtr"];

function channel(index: number): Record<string, unknown> {
  return {
    capture_lufs: -23.1,
    capture_rms_dbfs: -20.2,
    capture_true_peak_dbtp: -3.2,
    correlation: index === 11 ? null : 0.9991,
    fine_corr: 0.998,
    gain_db: 0.25,
    index,
    label: LABELS[index],
    lag_samples: 4800,
    lag_unreliable: index === 3,
    lufs_delta: -0.1,
    map_unverified: index >= 6,
    master_lufs: -23.0,
    master_rms_dbfs: -20.0,
    master_silent: index === 10,
    master_true_peak_dbtp: -3.0,
    residual_bands_db: [-40, -38, -35, index === 10 ? null : -30],
    residual_db: index === 10 ? null : -36.54,
    rms_delta_db: -0.2,
    true_peak_delta_db: -0.2,
  };
}

/** A comparison that was made: 12 channels, uncalibrated thresholds v1, one advisory. */
export function fullEncodeAnswer(): Record<string, unknown> {
  return {
    report: {
      advisories: [
        { channel: null, code: "thresholds.uncalibrated", level: "info", message: "Thresholds are provisional." },
        { channel: "Rtr", code: "correlation.low", level: "notice", message: "Rtr: correlation 0.812." },
      ],
      alignment: {
        coarse_corr: 0.9876,
        dialnorm_db: null,
        fine_corr: new Array(12).fill(0.99),
        gain_db: -1.5,
        lag_dispersion: 0,
        lag_ms: 100,
        lag_samples: 4800,
        lag_unreliable: LABELS.map((_, i) => i === 3),
        per_channel_gain_db: new Array(12).fill(0),
        per_channel_lag: false,
        per_channel_lag_samples: new Array(12).fill(4800),
      },
      blocks: [],
      channels: LABELS.map((_, i) => channel(i)),
      lag_constancy_probe: { reason: null, status: "skipped", windows_checked: 0 },
      schema: "quelt-encode/1",
      thresholds_calibrated: false,
      thresholds_version: "1",
      unverified_channel_map: LABELS.slice(6),
    },
    blocked: false,
  };
}

/** A comparison that was not made, for the blocks given. */
export function blockedEncodeAnswer(blocks: Record<string, unknown>[]): Record<string, unknown> {
  return {
    report: {
      advisories: [],
      alignment: { coarse_corr: 0, dialnorm_db: null, gain_db: 0, lag_dispersion: 0, lag_ms: 0, lag_samples: 0, per_channel_lag: false },
      blocks,
      channels: [],
      lag_constancy_probe: { reason: "no comparison was made", status: "skipped", windows_checked: 0 },
      schema: "quelt-encode/1",
      thresholds_calibrated: false,
      thresholds_version: "1",
      unverified_channel_map: [],
    },
    blocked: true,
  };
}
