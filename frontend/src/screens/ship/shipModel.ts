// The Ship screen's rules that need no page: the request record built from the fields, the
// required-field check, the blocker lines, the override gating, byte counts, base names,
// operation ids and the sidecar folder of a delivery.
import { oneOf } from "../../backend";
import type { TranslationKey } from "../../i18n/en";
import { translate } from "../../i18n/i18n";
import { fillPlaceholders } from "../../shared/format";
import type { BlockerRow, PlanView, ProfileRow, ShipRequest } from "./shipBackend";

export const DEFAULT_PROFILE = "sony-music-atmos";

/** The form's values; `resubmission` holds the typed text. */
export interface ShipFields {
  artist: string;
  product_title: string;
  product_number: string;
  track_no: number;
  track_title: string;
  mixer_initials: string;
  studio_location: string;
  delivery_date: string;
  resubmission: string;
  damf_dir: string | null;
  stereo_ref: string | null;
  out_dir: string | null;
}

export type TextFieldKey = "artist" | "product_title" | "product_number" | "track_title" | "mixer_initials" | "studio_location" | "delivery_date" | "resubmission";

export function initialFields(): ShipFields {
  return {
    artist: "",
    product_title: "",
    product_number: "",
    track_no: 1,
    track_title: "",
    mixer_initials: "",
    studio_location: "",
    delivery_date: "",
    resubmission: "",
    damf_dir: null,
    stereo_ref: null,
    out_dir: null,
  };
}

const trimmedOrNull = (value: string): string | null => (value.trim() === "" ? null : value.trim());

/** A typed resubmission: a whole number of at least 2, else none. */
export function resubmissionNumber(typed: string): number | null {
  if (!/^\s*\d+\s*$/.test(typed)) return null;
  const value = Number(typed);
  return Number.isSafeInteger(value) && value >= 2 ? value : null;
}

/** A typed track number: a whole number of at least 1, else the previous one stays. */
export function trackNumber(typed: string, previous: number): number {
  if (!/^\s*\d+\s*$/.test(typed)) return previous;
  const value = Number(typed);
  return Number.isSafeInteger(value) && value >= 1 && value <= 0xffffffff ? value : previous;
}

export function shipRequest(path: string, profile: string | null, fields: ShipFields): ShipRequest {
  return {
    path,
    profile: profile ?? DEFAULT_PROFILE,
    artist: fields.artist,
    product_title: fields.product_title,
    product_number: fields.product_number === "" ? null : fields.product_number,
    track_no: fields.track_no,
    track_title: fields.track_title,
    damf_dir: fields.damf_dir,
    stereo_ref: null,
    mixer_initials: trimmedOrNull(fields.mixer_initials),
    studio_location: trimmedOrNull(fields.studio_location),
    delivery_date: trimmedOrNull(fields.delivery_date),
    resubmission: resubmissionNumber(fields.resubmission),
  };
}

/** The profile's required-field words and the keys and labels they stand for, in this order. */
export const REQUIRED_FIELDS: readonly { word: string; key: TextFieldKey; label: TranslationKey }[] = [
  { word: "artist", key: "artist", label: "ship.artistLabel" },
  { word: "product-title", key: "product_title", label: "ship.productTitleLabel" },
  { word: "track-title", key: "track_title", label: "ship.trackTitleLabel" },
  { word: "mixer-initials", key: "mixer_initials", label: "ship.mixerInitialsLabel" },
  { word: "studio-location", key: "studio_location", label: "ship.studioLocationLabel" },
  { word: "delivery-date", key: "delivery_date", label: "ship.deliveryDateLabel" },
];

/** The labels of the profile's required fields that are still empty, in the profile's order. */
export function missingRequired(row: ProfileRow | undefined, fields: ShipFields): TranslationKey[] {
  if (!row) return [];
  const missing: TranslationKey[] = [];
  for (const word of row.required_fields) {
    const field = REQUIRED_FIELDS.find((f) => f.word === word);
    if (field && fields[field.key].trim() === "") missing.push(field.label);
  }
  return missing;
}

export function basicsComplete(row: ProfileRow | undefined, fields: ShipFields): boolean {
  return (
    fields.artist.trim() !== "" &&
    fields.product_title.trim() !== "" &&
    fields.track_title.trim() !== "" &&
    Number.isFinite(fields.track_no) &&
    fields.track_no > 0 &&
    missingRequired(row, fields).length === 0
  );
}

/** Today's local date as YYYYMMDD. */
export function todayStamp(now: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}`;
}

const DECIMALS: Readonly<Record<string, number>> = {
  offset_ms: 1,
  peak_correlation: 2,
  adm_start_secs: 5,
  damf_offset_secs: 5,
};

function contextText(name: string, value: unknown): string {
  if (Array.isArray(value)) return value.map(String).join(",");
  if (typeof value !== "number" || Number.isInteger(value)) return String(value);
  return value.toFixed(DECIMALS[name] ?? 2);
}

/** The kinds of blocker the backend sends, each with its text under `ship.block.<kind>`. */
export const BLOCKER_KINDS = [
  "no_qc_evidence",
  "no_stereo_evidence",
  "qc_fail",
  "stereo_out_of_tolerance",
  "damf_mismatch",
  "damf_unreadable",
  "damf_missing",
  "damf_ambiguous",
  "source_changed",
  "source_missing",
  "missing_required_field",
  "naming_violation",
  "source_wave64",
] as const;

/** A blocker's line in the current language, its context filled in. */
export function blockerLine(row: BlockerRow): string {
  const key = `ship.block.${row.kind}`;
  const text = oneOf(BLOCKER_KINDS, row.kind) !== undefined ? translate(key) : key;
  if (text === key) return row.display !== "" ? row.display : row.kind;
  const values: Record<string, string> = {};
  for (const [name, value] of Object.entries(row.context)) {
    if (value !== null && value !== undefined) values[name] = contextText(name, value);
  }
  return fillPlaceholders(text, values);
}

/** Whether the main button may deliver the plan with the ticked overrides. */
export function overridesCover(plan: PlanView, allowFail: boolean, noStereoAck: boolean): boolean {
  if (plan.output === "ready" && plan.blocked.length === 0) return true;
  if (plan.blocked.length === 0) return false;
  return plan.blocked.every(
    (row) => (row.kind === "qc_fail" && allowFail) || (row.kind === "no_stereo_evidence" && noStereoAck),
  );
}

/**
 * Whether "Allow fail" is offered: the plan fails QC, and each of its other blockers is one that
 * a box shown beside it covers (the missing stereo evidence, while that box shows). The plan's
 * `overridable_by_allow_fail` cannot say this: the plan is made without the acknowledgement, so a
 * missing stereo evidence keeps it false, though the delivery, planned again with the
 * acknowledgement, goes through.
 */
export function allowFailOffered(plan: PlanView, stereoAckShown: boolean): boolean {
  return plan.blocked.some((row) => row.kind === "qc_fail") && overridesCover(plan, true, stereoAckShown);
}

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / 1048576).toFixed(1)} MiB`;
}

export function baseName(path: string): string {
  const last = path.slice(path.lastIndexOf("/") + 1);
  return last === "" ? path : last;
}

/** A destination broken after every "/", each piece keeping its slash. */
export function pathPieces(path: string): string[] {
  return path.match(/[^/]*\/|[^/]+$/g) ?? [path];
}

/** The folder holding the manifest: its path without the last "/"-separated component. */
export function sidecarDirOf(manifestPath: string): string {
  const at = manifestPath.lastIndexOf("/");
  return at < 0 ? "" : manifestPath.slice(0, at);
}

/** Every text a cancel causes holds the word "cancelled". */
export function isCancelText(text: string): boolean {
  return /\bcancelled\b/i.test(text);
}

let opCounter = 0;

/** "ship-{time in base 36}-{n}", n counting every operation of the page from 1. */
export function newOpId(now: number = Date.now()): string {
  opCounter += 1;
  return `ship-${now.toString(36)}-${opCounter}`;
}

/** The error card's text: the backend's "run QC first" reads as the screen's own sentence. */
export function errorCardText(text: string): string {
  return text === "run QC first" ? translate("ship.runQcFirst") : text;
}
