// The Ship screen's commands: the profile list, the field preview, the plan of the QC tab's file,
// the delivery (dry run, write or resume), its verification and the cancel of a running one. The
// views are checked once here; the screen reads the typed records.
import { commandCaller, isRecord, listOr, recordOr, unexpectedAnswer } from "../../backend";
import type { Bridge } from "../../bridge";

export interface ProfileRow {
  id: string;
  display_name: string;
  required_fields: string[];
  stereo_evidence_required: boolean;
}

export interface PlanEntryRow {
  role: string;
  source: string;
  dest: string;
  bytes: number;
}

export interface BlockerRow {
  kind: string;
  display: string;
  context: Record<string, unknown>;
}

export interface WarningRow {
  kind: string;
  display: string;
}

export interface PlanView {
  profile: string;
  root: string;
  entries: PlanEntryRow[];
  blocked: BlockerRow[];
  warnings: WarningRow[];
  output: string;
  stereo_rehint?: string;
  overridable_by_allow_fail: boolean;
  resumable: boolean;
}

/** What the manifest records of the overrides a delivery was made under. */
export interface ShipOverrides {
  allow_fail: boolean;
  resumed_from: string | null;
  no_stereo_evidence_ack: boolean;
}

export interface ShipView {
  manifest_path: string;
  sha256sums_path: string;
  delivery_note_path: string;
  status: string;
  manifest_status: string;
  overrides: ShipOverrides | null;
  wrote: boolean;
  resumable: boolean;
  /** Why an incomplete delivery stopped: the file and the system's reason. */
  error?: string;
}

export interface VerifyView {
  added: string[];
  missing: string[];
  changed: unknown[];
  matched: number;
  ok: boolean;
  display: string;
}

/** The `args` record of `ship_plan` and `ship_execute`. */
export interface ShipRequest {
  path: string;
  profile: string;
  artist: string;
  product_title: string;
  product_number: string | null;
  track_no: number;
  track_title: string;
  damf_dir: string | null;
  stereo_ref: null;
  mixer_initials: string | null;
  studio_location: string | null;
  delivery_date: string | null;
  resubmission: number | null;
  [key: string]: unknown;
}

export interface ExecuteArgs {
  args: ShipRequest;
  outDir: string;
  write: boolean;
  allowFail: boolean;
  noStereoAck: boolean;
  resume: boolean;
  opId: string;
  [key: string]: unknown;
}

export interface ShipBackend {
  profiles(): Promise<ProfileRow[]>;
  normalise(profile: string, field: string, value: string): Promise<string>;
  plan(request: ShipRequest): Promise<PlanView>;
  execute(args: ExecuteArgs): Promise<ShipView>;
  verify(sidecarDir: string, opId: string): Promise<VerifyView>;
  cancel(opId: string): Promise<unknown>;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const texts = (value: unknown): string[] => listOr(value).filter((item): item is string => typeof item === "string");
const count = (value: unknown): number => (typeof value === "number" ? value : Number.NaN);

export function asProfileRows(value: unknown): ProfileRow[] {
  if (!Array.isArray(value)) unexpectedAnswer("ship_profiles", "not a list");
  return value.filter(isRecord).map((row) => ({
    id: text(row.id),
    display_name: text(row.display_name),
    required_fields: texts(row.required_fields),
    stereo_evidence_required: row.stereo_evidence_required === true,
  }));
}

export function asPlanView(value: unknown): PlanView {
  if (!isRecord(value) || !Array.isArray(value.entries)) unexpectedAnswer("ship_plan", "no entries");
  return {
    profile: text(value.profile),
    root: text(value.root),
    entries: value.entries.filter(isRecord).map((entry) => ({
      role: text(entry.role),
      source: text(entry.source),
      dest: text(entry.dest),
      bytes: count(entry.bytes),
    })),
    blocked: listOr(value.blocked)
      .filter(isRecord)
      .map((row) => ({ kind: text(row.kind), display: text(row.display), context: recordOr(row.context) ?? {} })),
    warnings: listOr(value.warnings)
      .filter(isRecord)
      .map((row) => ({ kind: text(row.kind), display: text(row.display) })),
    output: text(value.output),
    ...(typeof value.stereo_rehint === "string" ? { stereo_rehint: value.stereo_rehint } : {}),
    overridable_by_allow_fail: value.overridable_by_allow_fail === true,
    resumable: value.resumable === true,
  };
}

function asOverrides(value: unknown): ShipOverrides | null {
  if (!isRecord(value)) return null;
  return {
    allow_fail: value.allow_fail === true,
    resumed_from: typeof value.resumed_from === "string" ? value.resumed_from : null,
    no_stereo_evidence_ack: value.no_stereo_evidence_ack === true,
  };
}

export function asShipView(value: unknown): ShipView {
  if (!isRecord(value) || typeof value.status !== "string") unexpectedAnswer("ship_execute", "no status");
  return {
    manifest_path: text(value.manifest_path),
    sha256sums_path: text(value.sha256sums_path),
    delivery_note_path: text(value.delivery_note_path),
    status: value.status,
    manifest_status: text(value.manifest_status),
    overrides: asOverrides(value.overrides),
    wrote: value.wrote === true,
    resumable: value.resumable === true,
    ...(typeof value.error === "string" ? { error: value.error } : {}),
  };
}

export function asVerifyView(value: unknown): VerifyView {
  if (!isRecord(value) || typeof value.ok !== "boolean") unexpectedAnswer("ship_verify", "no verdict");
  return {
    added: texts(value.added),
    missing: texts(value.missing),
    changed: listOr(value.changed),
    matched: count(value.matched),
    ok: value.ok,
    display: text(value.display),
  };
}

export function shipBackendOver(bridge: Bridge): ShipBackend {
  const call = commandCaller(bridge);
  return {
    profiles: async () => asProfileRows(await call("ship_profiles")),
    normalise: async (profile, field, value) => {
      const answer = await call("ship_normalise", { args: { profile, field, value } });
      if (!isRecord(answer) || typeof answer.normalised !== "string") {
        unexpectedAnswer("ship_normalise", "no normalised text");
      }
      return answer.normalised;
    },
    plan: async (request) => asPlanView(await call("ship_plan", { args: request })),
    execute: async (args) => asShipView(await call("ship_execute", args)),
    verify: async (sidecarDir, opId) => asVerifyView(await call("ship_verify", { sidecarDir, opId })),
    cancel: (opId) => call("ship_cancel", { opId }),
  };
}
