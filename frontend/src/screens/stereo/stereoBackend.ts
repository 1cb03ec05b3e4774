// The Stereo screen's commands: a stereo master's loudness with the streaming-platform preview,
// and its HTML report. The records are the backend's, keys as sent.
import { asPath, commandCaller, isRecord, listOr, oneOf, unexpectedAnswer } from "../../backend";
import type { Bridge } from "../../bridge";

export const PREVIEW_STATUSES = ["turned-down", "turned-up", "unchanged", "not-published", "not-measurable"] as const;
export type PreviewStatus = (typeof PREVIEW_STATUSES)[number];
export const POSITIVE_GAIN_RULES = ["true-peak-ceiling", "limiter", "unpublished"] as const;
export type PositiveGainRule = (typeof POSITIVE_GAIN_RULES)[number];
/** "normalization", or a delivery target that asks masters to meet its reference within a tolerance. */
export type PlatformKind = "normalization" | { delivery_target: { tolerance_lu: number } };

/** How one streaming platform will play the master. */
export interface PlatformPreview {
  id: string;
  name: string;
  kind: PlatformKind;
  reference_lufs: number | null;
  gain_db: number | null;
  gain_limited_by_true_peak: boolean;
  positive_gain_rule: PositiveGainRule;
  true_peak_after_dbtp: number | null;
  tp_advice_dbtp: number | null;
  master_tp_over_advice: boolean | null;
  within_tolerance: boolean | null;
  status: PreviewStatus;
  source_url: string;
  verified_on: string;
}

/** A stereo master measured on its own PCM, with one preview per platform. */
export interface StereoReport {
  path: string;
  file_name: string;
  channels: number;
  sample_rate: number;
  bit_depth: number;
  duration_s: number;
  integrated_lufs: number | null;
  loudness_range_lu: number | null;
  true_peak_dbtp: number | null;
  sample_peak_dbfs: number | null;
  basis: string;
  basis_note: string;
  platforms: PlatformPreview[];
}

const numberOrNull = (value: unknown): number | null => (typeof value === "number" ? value : null);
const boolOrNull = (value: unknown): boolean | null => (typeof value === "boolean" ? value : null);
const textOr = (value: unknown, fallback = ""): string => (typeof value === "string" ? value : fallback);

function asKind(value: unknown): PlatformKind {
  if (isRecord(value) && isRecord(value.delivery_target)) {
    const tolerance = value.delivery_target.tolerance_lu;
    if (typeof tolerance === "number") return { delivery_target: { tolerance_lu: tolerance } };
  }
  return "normalization";
}

function asPreview(row: Record<string, unknown>): PlatformPreview {
  return {
    id: textOr(row.id),
    name: textOr(row.name, textOr(row.id)),
    kind: asKind(row.kind),
    reference_lufs: numberOrNull(row.reference_lufs),
    gain_db: numberOrNull(row.gain_db),
    gain_limited_by_true_peak: row.gain_limited_by_true_peak === true,
    positive_gain_rule: oneOf(POSITIVE_GAIN_RULES, row.positive_gain_rule) ?? "unpublished",
    true_peak_after_dbtp: numberOrNull(row.true_peak_after_dbtp),
    tp_advice_dbtp: numberOrNull(row.tp_advice_dbtp),
    master_tp_over_advice: boolOrNull(row.master_tp_over_advice),
    within_tolerance: boolOrNull(row.within_tolerance),
    status: oneOf(PREVIEW_STATUSES, row.status) ?? "not-measurable",
    source_url: textOr(row.source_url),
    verified_on: textOr(row.verified_on),
  };
}

/** The report with its numbers narrowed (anything but a number reads as none) and its rows checked. */
export function asStereoReport(value: unknown): StereoReport {
  if (!isRecord(value) || typeof value.path !== "string") unexpectedAnswer("stereo_measure", "no path");
  return {
    path: value.path,
    file_name: textOr(value.file_name, value.path),
    channels: numberOrNull(value.channels) ?? 0,
    sample_rate: numberOrNull(value.sample_rate) ?? 0,
    bit_depth: numberOrNull(value.bit_depth) ?? 0,
    duration_s: numberOrNull(value.duration_s) ?? 0,
    integrated_lufs: numberOrNull(value.integrated_lufs),
    loudness_range_lu: numberOrNull(value.loudness_range_lu),
    true_peak_dbtp: numberOrNull(value.true_peak_dbtp),
    sample_peak_dbfs: numberOrNull(value.sample_peak_dbfs),
    basis: textOr(value.basis),
    basis_note: textOr(value.basis_note),
    platforms: listOr(value.platforms).filter(isRecord).map(asPreview),
  };
}

export interface StereoBackend {
  stereoMeasure(path: string): Promise<StereoReport>;
  /** The path of the written HTML report. */
  exportStereoReport(path: string): Promise<string>;
}

export function stereoBackendOver(bridge: Bridge): StereoBackend {
  const call = commandCaller(bridge);
  return {
    stereoMeasure: async (path) => asStereoReport(await call("stereo_measure", { path })),
    exportStereoReport: async (path) => asPath(await call("export_stereo_report", { path }), "export_stereo_report"),
  };
}
