// Backend records as the front end reads them; keys exactly as the backend sends them.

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

export interface LoudnessReport {
  integrated_lufs: number | null;
  loudness_range_lu: number | null;
  true_peak_dbtp: number | null;
  basis: string;
  basis_error?: string;
}

export interface ChannelLayer {
  label: string;
}

export interface AudioElement {
  kind: string;
  layers: ChannelLayer[];
  ambisonics_order: number | null;
}

export interface IamfInfo {
  primary_profile: number | null;
  audio_elements: AudioElement[];
}

export interface QcProbe {
  path: string;
  format: string;
  container: string;
  channels: number;
  sample_rate: number;
  bits_per_sample: number;
  duration_secs: number;
  has_chna: boolean;
  has_axml: boolean;
  beds: unknown[];
  objects: unknown[];
  is_dynamic: boolean | null;
  iamf?: IamfInfo;
  [field: string]: unknown;
}

/** The answer of `check_file`; the screens read further fields as they need them. */
export interface Analysis {
  probe: QcProbe;
  loudness: LoudnessReport | null;
  authenticity: unknown;
  report: CheckReport | null;
  [field: string]: unknown;
}

export interface BatchRow {
  name: string;
  path: string;
  analysis: Analysis | null;
  error: string | null;
}

/** The error value of a command: a display text, or a record such as the M&E review's. */
export type CommandError = unknown;
