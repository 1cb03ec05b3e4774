// Analysis records as `check_file` answers them, every key in the backend's order, for the
// component tests and the screenshot stub. Each builder returns a fresh record, so a test may
// change it freely.
import type { Analysis, AuthenticityReport, CheckItem, CheckReport, IamfInfo, LayoutTrim, QcProbe, Status } from "../wire";

export const item = (name: string, status: Status, expected = "", actual = "", note = ""): CheckItem => ({
  name,
  status,
  expected,
  actual,
  note,
});

const ALIGN_NOTE = "gapless album boundaries (half-frame) are a project-level check - align the full album in your DAW";

export function report(items: CheckItem[], specId = "apple-music", specName = "Apple Music Spatial Audio"): CheckReport {
  return { spec_id: specId, spec_name: specName, items };
}

const manual = (layout: string | null, surround: number | null, height: number | null): LayoutTrim => ({
  layout,
  mode: "manual",
  center_db: 0,
  surround_db: surround,
  height_db: height,
  overhead_balance: 0,
  listener_balance: 0,
});

const automatic = (layout: string | null): LayoutTrim => ({
  layout,
  mode: "automatic",
  center_db: null,
  surround_db: null,
  height_db: null,
  overhead_balance: null,
  listener_balance: null,
});

export function authenticity(overrides: Partial<AuthenticityReport> = {}): AuthenticityReport {
  return {
    score: 78,
    verdict: "likely-discrete",
    height_coherence: 0.31,
    overhead_redundancy: 0.42,
    envelope_similarity: 0.57,
    comb_term: 0.08,
    comb_prominence: 3.96,
    comb_delay_ms: 2.4,
    object_static_ratio: 0.5,
    ...overrides,
  };
}

const BED_LABELS = ["L", "R", "C", "LFE", "Ls", "Rs", "Lrs", "Rrs", "Ltm", "Rtm"];

/**
 * A dynamic 7.1.2-bed ADM BWF master with four objects: object 11 flies from the left front
 * corner over the top to the right rear, 12 moves in the horizontal plane, 13 stands still and
 * 14 lies outside the room. Its metadata has dialnorm -24 and manual 5.1 and 7.1 trims.
 */
export function admMaster(path = "/masters/Finale_ADM.wav"): Analysis {
  const probe: QcProbe = {
    path,
    format: "WAV PCM 24-bit",
    container: "wav",
    is_rf64: false,
    channels: 14,
    sample_rate: 48000,
    bits_per_sample: 24,
    duration_secs: 214.5,
    file_bytes: 432_432_960,
    has_chna: true,
    has_axml: true,
    has_dbmd: true,
    beds: BED_LABELS.map((label, index) => ({ track_index: index + 1, label })),
    objects: [
      { track_index: 11, name: "Lead Vox FX", position: [-1, 1, 0], gain: 1 },
      { track_index: 12, name: "Synth Pad", position: [0.5, 0, 0], gain: 1 },
      { track_index: 13, name: "Choir", position: [0, -0.5, 0.4], gain: 0.8 },
      { track_index: 14, name: "Drone", position: [1.3, 0, 0], gain: 1 },
    ],
    is_dynamic: true,
    anomalies: [
      {
        track_index: 14,
        name: "Drone",
        kind: "position out of range",
        detail: "[1.30, 0.00, 0.00] at keyframe 0 exceeds ±1",
      },
    ],
    dbmd: {
      raw_len: 1620,
      dialnorm_db: -24,
      downmix_mode: "Center -3.0 dB, Surround -3.0 dB",
      fields_parsed: true,
      note: "segment 7 decoded",
      atmos_trims: {
        blocks: [
          automatic("2.0 Direct"),
          manual("5.1 and 2.0 downmix", -3, null),
          manual("7.1", -1.5, -2),
          automatic(null),
          automatic("5.1.2"),
          automatic(null),
          automatic(null),
          automatic("5.1.4"),
          automatic(null),
        ],
        all_automatic: false,
      },
      atmos_binaural: { elements: [{ index: 0, raw: 65, mode: "near" }] },
      atmos_downmix: { mode: "direct", bed_distribution: 0 },
      measurement_metadata_valid: true,
      trim_bypass: [0, 0, 0, 0, 0, 0, 0, 0, 0],
    },
    motion: [
      { track_index: 11, d_x: 2, d_y: 2, d_z: 1, max_z: 1 },
      { track_index: 12, d_x: 1, d_y: 0.5, d_z: 0, max_z: 0 },
      { track_index: 13, d_x: 0, d_y: 0, d_z: 0, max_z: 0.4 },
      { track_index: 14, d_x: 0, d_y: 0, d_z: 0, max_z: 0 },
    ],
    trajectory: {
      times: [0, 60, 120, 214.5],
      object_track_indices: [11, 12, 14],
      // time-major: for each time, x y z of tracks 11, 12, 14
      positions: [
        -1, 1, 0, 0.5, 0, 0, 1.3, 0, 0,
        0, 0, 1, 0, 0.5, 0, 1.3, 0, 0,
        1, -1, 0.5, -0.5, 0, 0, 1.3, 0, 0,
        1, -1, 0, 0.5, 0, 0, 1.3, 0, 0,
      ],
    },
    programme_start: "00:00:00:00",
    binaural_modes: { off: 0, near: 3, mid: 1, far: 0 },
    binaural_source: "axml",
  };
  return {
    probe,
    channel_stats: {
      rms_db: [-24.1, -24.3, -22.8, -31.5, -27.2, -27.4, -29.1, -29.0, -33.2, -33.5, -26.0, -28.4, -30.1, null],
      peak_db: [-1.2, -1.4, -2.0, -9.5, -4.1, -4.3, -6.0, -6.2, -8.8, -9.1, -3.3, -5.2, -7.7, null],
    },
    loudness: {
      integrated_lufs: -18.04,
      loudness_range_lu: 7.3,
      true_peak_dbtp: -1.04,
      sample_peak_dbfs: -1.2,
      true_peak_per_channel_dbtp: [-1.1, -1.3, -1.9, -9.4, -4.0, -4.2, -5.9, -6.1, -8.7, -9.0, -3.2, -5.1, -7.6, null],
      excluded_channels: [3],
      basis: "render-5.1-static",
      rendered_true_peak_per_channel_dbtp: [-1.04, -1.3, -1.9, -9.4, -3.8, -4.0],
    },
    authenticity: authenticity(),
    authenticity_status: "measured",
    lfe: {
      channel_index: 3,
      total_rms_db: -31.5,
      hf_ratio_db: -42.8,
      peak_dbfs: -9.5,
      above_400hz_peak_dbfs: -71.2,
      above_400hz_peak_hz: 410.15625,
    },
    sync: { offset_ms: -15, peak_correlation: 0.934, duration_delta_ms: 12.5, ref_path: "/masters/Finale_Stereo.wav" },
    report: report([
      item("Sample rate", "Pass", "48000 Hz", "48000 Hz"),
      item("Bit depth", "Pass", "24-bit", "24-bit"),
      item("ADM metadata", "Pass", "chna + axml", "present"),
      item("Bed layout", "Pass", "7.1.2 or 7.1.4 bed", "7.1.2 (10 channels)"),
      item("Object count", "Pass", "≤ 118", "4"),
      item("Object positions", "Warn", "inside the room", "1 out of range", "#14 Drone: [1.30, 0.00, 0.00] at keyframe 0 exceeds ±1"),
      item("Silent objects", "Warn", "none", "1 silent", "#13 Choir carries no signal"),
      item("True peak", "Pass", "≤ -1.0 dBTP", "-1.0 dBTP"),
      item("Integrated loudness", "Pass", "-18.0 LUFS ± 1.0 (advisory)", "-18.0 LUFS"),
      item("Stereo alignment", "Pass", "within 50 ms (advisory)", "-15.0 ms, correlation 0.934", ALIGN_NOTE),
      item("Duration match", "Pass", "within 41.7 ms (advisory)", "+0.013 s", ALIGN_NOTE),
      item("Dialnorm", "Pass", "-31 to -1 dB", "-24 dB"),
      item("Spatialization authenticity", "Pass", "likely discrete (provisional)", "score 78"),
      item("File naming", "Pass", "no spaces or reserved characters", "ok"),
      item("DAMF package", "Skip", "optional", "absent"),
    ]),
  };
}

/** The probe of a file without ADM chunks, keys in the record's order. */
function probeWithoutAdm(
  fields: Pick<QcProbe, "path" | "format" | "container" | "channels" | "sample_rate" | "bits_per_sample" | "duration_secs" | "file_bytes">,
  iamf?: IamfInfo,
): QcProbe {
  return {
    path: fields.path,
    format: fields.format,
    container: fields.container,
    is_rf64: false,
    channels: fields.channels,
    sample_rate: fields.sample_rate,
    bits_per_sample: fields.bits_per_sample,
    duration_secs: fields.duration_secs,
    file_bytes: fields.file_bytes,
    has_chna: false,
    has_axml: false,
    has_dbmd: false,
    beds: [],
    objects: [],
    is_dynamic: null,
    anomalies: [],
    dbmd: null,
    motion: [],
    trajectory: null,
    programme_start: null,
    binaural_modes: null,
    binaural_source: null,
    ...(iamf ? { iamf } : {}),
  };
}

/** An IAMF or MP4 record: the probe and the report, no measurement. */
function unmeasured(probe: QcProbe, checks: CheckReport): Analysis {
  return {
    probe,
    channel_stats: null,
    loudness: null,
    authenticity: null,
    authenticity_status: "not_requested",
    lfe: null,
    sync: null,
    report: checks,
  };
}

/** A stereo 16-bit PCM WAV without ADM chunks, measured on its source PCM. */
export function plainWav(path = "/masters/Finale_Stereo.wav"): Analysis {
  return {
    probe: probeWithoutAdm({
      path,
      format: "WAV PCM 16-bit",
      container: "wav",
      channels: 2,
      sample_rate: 48000,
      bits_per_sample: 16,
      duration_secs: 214.5,
      file_bytes: 41_184_044,
    }),
    channel_stats: null,
    loudness: {
      integrated_lufs: -14.2,
      loudness_range_lu: 6.1,
      true_peak_dbtp: -0.96,
      sample_peak_dbfs: -1.1,
      true_peak_per_channel_dbtp: [-0.96, -1.02],
      excluded_channels: [],
      basis: "source-bed",
      rendered_true_peak_per_channel_dbtp: [],
      source_channels: { order: "bed", lfe: [], no_speaker: [] },
    },
    authenticity: null,
    authenticity_status: "not_measured",
    lfe: null,
    sync: null,
    report: report([
      item("Sample rate", "Pass", "48000 Hz", "48000 Hz"),
      item("ADM metadata", "Fail", "chna + axml", "absent"),
      item("Channel count", "Skip", "ADM master", "2"),
    ]),
  };
}

/** An encoded MP4 deliverable: only the container is read. */
export function mp4File(path = "/deliveries/Finale.mp4"): Analysis {
  const probe = probeWithoutAdm({
    path,
    format: "MP4 (ec-3)",
    container: "mp4",
    channels: 6,
    sample_rate: 0,
    bits_per_sample: 0,
    duration_secs: 0,
    file_bytes: 7_340_032,
  });
  return unmeasured(probe, report([item("ADM metadata", "Skip", "chna + axml", "not read from MP4")]));
}

/** A raw IAMF stream with a 7.1.4 channel element and a first-order scene element. */
export function iamfFile(path = "/deliveries/Finale.iamf"): Analysis {
  const iamf: IamfInfo = {
    container: "raw",
    has_sequence_header: true,
    primary_profile: 1,
    additional_profile: 1,
    codec_configs: [{ id: 0, codec: "Opus", samples_per_frame: 960, sample_rate: 48000, bit_depth: null, lpcm_little_endian: null }],
    audio_elements: [
      {
        id: 1,
        kind: "channel",
        codec_config_id: 0,
        num_substreams: 7,
        layers: [
          { loudspeaker_layout: 1, expanded_layout: null, label: "Stereo", channels: 2, substream_count: 1, coupled_substream_count: 1 },
          { loudspeaker_layout: 9, expanded_layout: null, label: "7.1.4", channels: 12, substream_count: 6, coupled_substream_count: 4 },
        ],
        ambisonics_order: null,
        ambisonics_channels: null,
      },
      {
        id: 2,
        kind: "scene",
        codec_config_id: 0,
        num_substreams: 4,
        layers: [],
        ambisonics_order: 1,
        ambisonics_channels: 4,
        ambisonics_mode: 0,
      },
    ],
    mix_presentations: [{ id: 3, annotations: ["Main"], sub_mixes: [] }],
    duration_secs: 214.5,
    problems: [],
    later_sequences: 0,
  };
  const probe = probeWithoutAdm(
    {
      path,
      format: "IAMF (Opus)",
      container: "iamf",
      channels: 16,
      sample_rate: 48000,
      bits_per_sample: 0,
      duration_secs: 214.5,
      file_bytes: 5_242_880,
    },
    iamf,
  );
  return unmeasured(
    probe,
    report(
      [item("IAMF profile", "Pass", "Simple or Base", "Base"), item("Channel count", "Pass", "≤ 16", "16")],
      "eclipsa-iamf",
      "Eclipsa IAMF",
    ),
  );
}
