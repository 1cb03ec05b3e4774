// Backend records that more than one part of the page reads, keys exactly as the backend sends
// them: the spec rows, the check report, and the analysis record of a QC run (the shell, the
// shared format functions and the QC screen read it). A record that only one screen reads lives
// beside that screen's backend module.

export type Status = "Pass" | "Warn" | "Fail" | "Skip";

/** One row of `list_specs`. `netflix_accepts_pcm` is present only on the Netflix specs. */
export interface SpecRow {
  id: string;
  name: string;
  note: string;
  group: string;
  netflix_accepts_pcm?: boolean;
}

export interface CheckItem {
  name: string;
  status: Status;
  expected: string;
  actual: string;
  note: string;
}

export interface CheckReport {
  spec_id: string;
  spec_name: string;
  items: CheckItem[];
}

/** The measurement basis of a loudness report: one of these words, "unavailable" included. */
export const BASIS_WORDS = [
  "render-7.1.4",
  "render-5.1-bed",
  "render-5.1-bed-96k",
  "render-5.1-bed-fold",
  "render-5.1-bed-fold-96k",
  "render-5.1-bed-prologic",
  "render-5.1-bed-prologic-96k",
  "render-5.1-static",
  "render-5.1-static-96k",
  "render-5.1-motion",
  "render-5.1-motion-96k",
  "dolby-renderer-report",
  "source-bed",
  "unavailable",
] as const;
export type Basis = (typeof BASIS_WORDS)[number];

/** How a plain file's channels took their places in the loudness sum. */
export const CHANNEL_ORDERS = ["channel-mask", "bed", "bus-7.1.4"] as const;
export type ChannelOrder = (typeof CHANNEL_ORDERS)[number];

/**
 * A plain file's placement: the order that placed its channels, and the 0-based channels left
 * out of the loudness sum as the LFE and for want of a speaker.
 */
export interface SourceChannels {
  order: ChannelOrder | string;
  lfe: number[];
  no_speaker: number[];
}

export interface LoudnessReport {
  integrated_lufs: number | null;
  loudness_range_lu: number | null;
  true_peak_dbtp: number | null;
  sample_peak_dbfs?: number | null;
  true_peak_per_channel_dbtp?: (number | null)[];
  excluded_channels?: number[];
  basis: Basis | string;
  /** Present only with the basis "unavailable". */
  basis_error?: string;
  rendered_true_peak_per_channel_dbtp?: (number | null)[];
  renderer_reference?: unknown;
  /** Present only for a plain file measured on its own PCM. */
  source_channels?: SourceChannels;
  /** Present only when the PCM holds NaN or infinite samples; the figures are then null. */
  non_finite_samples?: NonFiniteSamples;
}

/** The samples that are NaN or infinite: how many, and the 0-based channel and time of the first. */
export interface NonFiniteSamples {
  count: number;
  first_channel: number;
  first_secs: number;
}

export interface ChannelLayer {
  label: string;
  [field: string]: unknown;
}

export interface AudioElement {
  /** "channel", "scene", or "type N" for another element type. */
  kind: string;
  layers: ChannelLayer[];
  ambisonics_order: number | null;
  [field: string]: unknown;
}

export interface IamfInfo {
  primary_profile: number | null;
  audio_elements: AudioElement[];
  [field: string]: unknown;
}

/** x from -1 (left) to +1 (right), y from -1 (back) to +1 (front), z from 0 (floor) to 1 (ceiling). */
export type Position = [number | null, number | null, number | null];

export interface BedInfo {
  track_index: number;
  label: string;
}

export interface ObjectInfo {
  track_index: number;
  name: string;
  position: Position;
  gain: number | null;
}

export interface ObjectAnomaly {
  track_index: number;
  name: string;
  kind: string;
  detail: string;
}

export interface ObjectMotion {
  track_index: number;
  d_x: number | null;
  d_y: number | null;
  d_z: number | null;
  max_z: number | null;
}

/** Positions are time-major: x, y, z of object k at time i start at (i * K + k) * 3. */
export interface TrajectoryData {
  times: number[];
  object_track_indices: number[];
  positions: (number | null)[];
}

export interface LayoutTrim {
  layout: string | null;
  mode: "manual" | "automatic" | "unknown";
  center_db?: number | null;
  surround_db: number | null;
  height_db: number | null;
  [field: string]: unknown;
}

export interface AtmosTrims {
  blocks: LayoutTrim[];
  all_automatic: boolean;
}

export interface DbmdInfo {
  dialnorm_db: number | null;
  atmos_trims: AtmosTrims | null;
  [field: string]: unknown;
}

export interface QcProbe {
  path: string;
  format: string;
  container: "wav" | "mp4" | "iamf" | string;
  is_rf64?: boolean;
  channels: number;
  sample_rate: number;
  bits_per_sample: number;
  duration_secs: number;
  file_bytes?: number;
  has_chna: boolean;
  has_axml: boolean;
  has_dbmd?: boolean;
  beds: BedInfo[];
  objects: ObjectInfo[];
  is_dynamic: boolean | null;
  anomalies: ObjectAnomaly[];
  dbmd: DbmdInfo | null;
  motion: ObjectMotion[];
  trajectory: TrajectoryData | null;
  programme_start?: string | null;
  binaural_modes?: unknown;
  binaural_source?: string | null;
  /** Present only for IAMF files. */
  iamf?: IamfInfo;
}

export const AUTHENTICITY_VERDICTS = ["likely-discrete", "inconclusive", "likely-synthetic"] as const;
export type AuthenticityVerdict = (typeof AUTHENTICITY_VERDICTS)[number];

export interface AuthenticityReport {
  score: number;
  verdict: AuthenticityVerdict | string;
  height_coherence: number | null;
  overhead_redundancy: number | null;
  envelope_similarity: number | null;
  comb_term: number | null;
  comb_prominence: number | null;
  comb_delay_ms: number | null;
  object_static_ratio: number | null;
}

/** Alignment against a stereo reference; `offset_ms` is positive when the master's content comes later. */
export interface SyncReport {
  offset_ms: number | null;
  peak_correlation: number | null;
  duration_delta_ms: number | null;
  ref_path: string;
}

/** The answer of `check_file`: one file's QC run. */
export interface Analysis {
  probe: QcProbe;
  channel_stats: unknown;
  loudness: LoudnessReport | null;
  authenticity: AuthenticityReport | null;
  authenticity_status: "not_requested" | "failed" | "not_measured" | "measured" | string;
  /** Present only when the authenticity pass failed. */
  authenticity_error?: string;
  lfe: unknown;
  sync: SyncReport | null;
  report: CheckReport | null;
}

/** The error value of a command: a display text, or a record such as the M&E review's. */
export type CommandError = unknown;
