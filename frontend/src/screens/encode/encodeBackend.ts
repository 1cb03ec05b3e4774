// The Encode screen's commands and events: the capture endpoints, one encode run, its cancel,
// and the run's progress and helper lines. The encode report's records live here too: only this
// screen reads them.
import { commandCaller, isRecord, listOr, unexpectedAnswer } from "../../backend";
import type { Bridge, Unlisten } from "../../bridge";

/** A capture endpoint: an output device the capture helper can play on. */
export interface EncodeDevice {
  uid: string;
  name: string;
  out_channels: number;
}

export interface EncodeAlignment {
  lag_samples: number | null;
  lag_ms: number | null;
  gain_db: number | null;
  lag_dispersion: number | null;
  coarse_corr: number | null;
  dialnorm_db: number | null;
  per_channel_lag: boolean;
}

export interface EncodeChannel {
  label: string;
  map_unverified: boolean;
  lag_samples: number | null;
  lag_unreliable: boolean;
  gain_db: number | null;
  lufs_delta: number | null;
  true_peak_delta_db: number | null;
  rms_delta_db: number | null;
  residual_db: number | null;
  correlation: number | null;
}

/** A reason why no comparison was made: its kind, its fields, and a message when it has one. */
export type EncodeBlock = Record<string, unknown> & { kind: string };

export interface EncodeAdvisory {
  level: string;
  code: string;
  message: string;
}

/** The encode report; the no-render-plan document has no alignment and no probe. */
export interface EncodeReport {
  alignment: EncodeAlignment | null;
  lag_constancy_probe: { status: string; reason: string | null } | null;
  channels: EncodeChannel[];
  blocks: EncodeBlock[];
  advisories: EncodeAdvisory[];
  thresholds_version: string;
  thresholds_calibrated: boolean;
  unverified_channel_map: string[];
}

export interface EncodeProgressEvent {
  run_id: string;
  done_seconds: number | null;
  total_seconds: number | null;
}

export interface EncodeLogEvent {
  run_id: string;
  line: string;
}

export interface EncodeRunArgs {
  adm: string;
  encoded: string;
  device: string;
  runId: string;
  [key: string]: unknown;
}

const num = (value: unknown): number | null => (typeof value === "number" ? value : null);
const text = (value: unknown): string => (typeof value === "string" ? value : "");

export function asDevices(value: unknown): EncodeDevice[] {
  if (!Array.isArray(value)) unexpectedAnswer("encode_devices", "not a list");
  return value.filter(isRecord).map((device) => ({
    uid: text(device.uid),
    name: text(device.name),
    out_channels: num(device.out_channels) ?? 0,
  }));
}

function asAlignment(value: unknown): EncodeAlignment | null {
  if (!isRecord(value)) return null;
  return {
    lag_samples: num(value.lag_samples),
    lag_ms: num(value.lag_ms),
    gain_db: num(value.gain_db),
    lag_dispersion: num(value.lag_dispersion),
    coarse_corr: num(value.coarse_corr),
    dialnorm_db: num(value.dialnorm_db),
    per_channel_lag: value.per_channel_lag === true,
  };
}

/** The report of an `encode_run` answer ({report, blocked}); lists made safe to walk. */
export function asEncodeReport(value: unknown): EncodeReport {
  if (!isRecord(value) || !isRecord(value.report)) unexpectedAnswer("encode_run", "no report");
  const report = value.report;
  const probe = isRecord(report.lag_constancy_probe) ? report.lag_constancy_probe : null;
  return {
    alignment: asAlignment(report.alignment),
    lag_constancy_probe: probe && {
      status: text(probe.status),
      reason: typeof probe.reason === "string" ? probe.reason : null,
    },
    channels: listOr(report.channels)
      .filter(isRecord)
      .map((channel) => ({
        label: text(channel.label),
        map_unverified: channel.map_unverified === true,
        lag_samples: num(channel.lag_samples),
        lag_unreliable: channel.lag_unreliable === true,
        gain_db: num(channel.gain_db),
        lufs_delta: num(channel.lufs_delta),
        true_peak_delta_db: num(channel.true_peak_delta_db),
        rms_delta_db: num(channel.rms_delta_db),
        residual_db: num(channel.residual_db),
        correlation: num(channel.correlation),
      })),
    blocks: listOr(report.blocks)
      .filter(isRecord)
      .map((block) => ({ ...block, kind: text(block.kind) })),
    advisories: listOr(report.advisories)
      .filter(isRecord)
      .map((advisory) => ({ level: text(advisory.level), code: text(advisory.code), message: text(advisory.message) })),
    thresholds_version: typeof report.thresholds_version === "string" ? report.thresholds_version : "",
    thresholds_calibrated: report.thresholds_calibrated === true,
    unverified_channel_map: listOr(report.unverified_channel_map).filter((label) => typeof label === "string"),
  };
}

export interface EncodeBackend {
  devices(): Promise<EncodeDevice[]>;
  run(args: EncodeRunArgs): Promise<EncodeReport>;
  cancel(): Promise<unknown>;
  onProgress(handler: (event: EncodeProgressEvent) => void): Promise<Unlisten>;
  onLog(handler: (event: EncodeLogEvent) => void): Promise<Unlisten>;
}

export function encodeBackendOver(bridge: Bridge): EncodeBackend {
  const call = commandCaller(bridge);
  return {
    devices: async () => asDevices(await call("encode_devices")),
    run: async (args) => asEncodeReport(await call("encode_run", args)),
    cancel: () => call("encode_cancel"),
    onProgress: (handler) =>
      bridge.listen("encode-progress", (payload) => {
        if (!isRecord(payload)) return;
        handler({
          run_id: text(payload.run_id),
          done_seconds: num(payload.done_seconds),
          total_seconds: num(payload.total_seconds),
        });
      }),
    onLog: (handler) =>
      bridge.listen("encode-log", (payload) => {
        if (!isRecord(payload)) return;
        handler({ run_id: text(payload.run_id), line: text(payload.line) });
      }),
  };
}
