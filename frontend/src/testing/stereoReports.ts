// Stereo measurements for the Stereo screen's tests: a master of −11.0 LUFS and −0.5 dBTP with
// eight platform rows that between them take every status, kind and gain rule.
import type { PlatformPreview, StereoReport } from "../screens/stereo/stereoBackend";

const SPOTIFY = "https://support.spotify.com/us/artists/article/loudness-normalization/";

export function preview(overrides: Partial<PlatformPreview> & Pick<PlatformPreview, "id" | "name">): PlatformPreview {
  return {
    kind: "normalization",
    reference_lufs: null,
    gain_db: null,
    gain_limited_by_true_peak: false,
    positive_gain_rule: "unpublished",
    true_peak_after_dbtp: null,
    tp_advice_dbtp: null,
    master_tp_over_advice: null,
    within_tolerance: null,
    status: "not-published",
    source_url: SPOTIFY,
    verified_on: "2026-11-05",
    ...overrides,
  };
}

export const EIGHT_PLATFORMS: PlatformPreview[] = [
  preview({
    id: "spotify-normal",
    name: "Spotify (Normal, default)",
    reference_lufs: -14,
    gain_db: -3,
    positive_gain_rule: "true-peak-ceiling",
    true_peak_after_dbtp: -3.5,
    tp_advice_dbtp: -2,
    master_tp_over_advice: true,
    status: "turned-down",
  }),
  preview({
    id: "spotify-loud",
    name: "Spotify (Loud)",
    reference_lufs: -11,
    gain_db: 2,
    positive_gain_rule: "limiter",
    tp_advice_dbtp: -1,
    master_tp_over_advice: false,
    status: "turned-up",
  }),
  preview({
    id: "spotify-quiet",
    name: "Spotify (Quiet)",
    reference_lufs: -19,
    gain_db: 5,
    true_peak_after_dbtp: 4.5,
    tp_advice_dbtp: -1,
    master_tp_over_advice: false,
    status: "turned-up",
  }),
  preview({
    id: "apple-podcasts",
    name: "Apple Podcasts",
    kind: { delivery_target: { tolerance_lu: 1 } },
    reference_lufs: -16,
    gain_db: -5,
    true_peak_after_dbtp: -5.5,
    tp_advice_dbtp: -1,
    master_tp_over_advice: true,
    within_tolerance: false,
    status: "turned-down",
    source_url: "https://podcasters.apple.com/support/893-audio-requirements",
  }),
  preview({ id: "apple-music", name: "Apple Music", source_url: "https://www.apple.com/apple-music/" }),
  preview({
    id: "youtube",
    name: "YouTube",
    tp_advice_dbtp: -1,
    master_tp_over_advice: true,
    source_url: "HTTPS://support.google.com?answer=1#stable",
  }),
  preview({ id: "amazon-music", name: "Amazon Music", reference_lufs: -14, status: "not-measurable", source_url: "" }),
  preview({
    id: "deezer",
    name: "Deezer",
    kind: { delivery_target: { tolerance_lu: 0.5 } },
    reference_lufs: -11,
    gain_db: 0,
    true_peak_after_dbtp: -0.5,
    within_tolerance: true,
    status: "unchanged",
    source_url: "deezer.com/help/normalization",
  }),
];

export function stereoReport(overrides: Partial<StereoReport> = {}): StereoReport {
  const path = overrides.path ?? "/masters/Song.wav";
  return {
    path,
    file_name: path.slice(path.lastIndexOf("/") + 1),
    channels: 2,
    sample_rate: 48000,
    bit_depth: 24,
    duration_s: 201.5,
    integrated_lufs: -11.04,
    loudness_range_lu: 6.2,
    true_peak_dbtp: -0.5,
    sample_peak_dbfs: -0.74,
    basis: "stereo-direct",
    basis_note:
      "Measured directly on the stereo PCM: ITU-R BS.1770-4 K-weighting and gating, true peak with 4x oversampling. No rendering, no gain applied, the file is not modified.",
    platforms: EIGHT_PLATFORMS,
    ...overrides,
  };
}
