// The Album screen's commands and event: measuring an album folder, the comparison table for
// another reference track, the album report, and the progress of a measurement.
import { asPath, commandCaller, isRecord, listOr, unexpectedAnswer } from "../../backend";
import type { Bridge, Unlisten } from "../../bridge";

export type AlbumStatus = "pass" | "warn" | "skip";

/** What the differences are compared with: the album's median, or the row at `track` (0-based). */
export type AlbumReference = "median" | { track: number };

/** One track of the comparison table; the screen reads these keys of the backend's row. */
export interface AlbumRow {
  index: number;
  title: string;
  stereo_lufs: number | null;
  atmos_lufs: number | null;
  atmos_basis: string | null;
  /** Atmos minus stereo, in dB; null when the track has no measured pair. */
  delta_db: number | null;
  deviation_db: number | null;
  status: AlbumStatus;
  note: string;
}

export interface AlbumTable {
  rows: AlbumRow[];
  reference: AlbumReference;
  reference_delta_db: number | null;
  tolerance_lu: number | null;
  tolerance_provisional: boolean;
  note: string;
}

export interface SkippedFile {
  name: string;
  reason: string;
}

/** The answer of `album_measure`. */
export interface AlbumResult {
  table: AlbumTable;
  skipped: SkippedFile[];
}

/** The "album-progress" event: pairs finished so far, of how many, and the one that just did. */
export interface AlbumProgress {
  done: number;
  total: number;
  current: string;
}

const STATUSES: readonly AlbumStatus[] = ["pass", "warn", "skip"];

const numberOrNull = (value: unknown): number | null => (typeof value === "number" ? value : null);
const textOr = (value: unknown, fallback: string): string => (typeof value === "string" ? value : fallback);

function asReference(value: unknown): AlbumReference {
  if (isRecord(value) && typeof value.track === "number") return { track: value.track };
  return "median";
}

function asRow(value: unknown, position: number): AlbumRow {
  const row = isRecord(value) ? value : {};
  return {
    index: typeof row.index === "number" ? row.index : position,
    title: textOr(row.title, ""),
    stereo_lufs: numberOrNull(row.stereo_lufs),
    atmos_lufs: numberOrNull(row.atmos_lufs),
    atmos_basis: typeof row.atmos_basis === "string" ? row.atmos_basis : null,
    delta_db: numberOrNull(row.delta_db),
    deviation_db: numberOrNull(row.deviation_db),
    status: STATUSES.find((status) => status === row.status) ?? "skip",
    note: textOr(row.note, ""),
  };
}

/** The table as the screen reads it; a value that is not a table is refused. */
export function asAlbumTable(value: unknown, command: string): AlbumTable {
  if (!isRecord(value) || !Array.isArray(value.rows)) unexpectedAnswer(command, "no rows");
  return {
    rows: value.rows.map(asRow),
    reference: asReference(value.reference),
    reference_delta_db: numberOrNull(value.reference_delta_db),
    tolerance_lu: numberOrNull(value.tolerance_lu),
    tolerance_provisional: value.tolerance_provisional === true,
    note: textOr(value.note, ""),
  };
}

export function asAlbumResult(value: unknown): AlbumResult {
  if (!isRecord(value)) unexpectedAnswer("album_measure", "not a record");
  return {
    table: asAlbumTable(value.table, "album_measure"),
    skipped: listOr(value.skipped)
      .filter(isRecord)
      .map((file) => ({ name: textOr(file.name, ""), reason: textOr(file.reason, "") })),
  };
}

/** A progress payload, or nothing for one that does not have the event's form. */
export function asAlbumProgress(value: unknown): AlbumProgress | undefined {
  if (!isRecord(value) || typeof value.done !== "number" || typeof value.total !== "number") return undefined;
  return { done: value.done, total: value.total, current: textOr(value.current, "") };
}

export interface AlbumBackend {
  albumMeasure(dir: string): Promise<AlbumResult>;
  /** The table against the row at `referenceIndex`, or the median for null. */
  albumTable(referenceIndex: number | null): Promise<AlbumTable>;
  /** Writes the album report for that reference and answers its path. */
  exportAlbumReport(referenceIndex: number | null): Promise<string>;
  /** Listens to "album-progress"; answers the operation that stops listening. */
  onAlbumProgress(callback: (progress: AlbumProgress) => void): Promise<Unlisten>;
}

export function albumBackendOver(bridge: Bridge): AlbumBackend {
  const call = commandCaller(bridge);
  return {
    albumMeasure: async (dir) => asAlbumResult(await call("album_measure", { dir })),
    albumTable: async (referenceIndex) =>
      asAlbumTable(await call("album_table", { referenceIndex }), "album_table"),
    exportAlbumReport: async (referenceIndex) =>
      asPath(await call("export_album_report", { referenceIndex }), "export_album_report"),
    onAlbumProgress: (callback) =>
      bridge.listen("album-progress", (payload) => {
        const progress = asAlbumProgress(payload);
        if (progress) callback(progress);
      }),
  };
}
