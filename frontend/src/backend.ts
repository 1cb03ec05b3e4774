// The backend commands the shell calls, with their answers checked and narrowed once here so
// that the rest of the page works with typed records.
import type { Bridge } from "./bridge";
import type { MenuLabels } from "./i18n/i18n";
import type { Analysis, BatchRow, SpecRow } from "./wire";

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function fail(command: string, what: string): never {
  throw `${command}: unexpected answer (${what})`;
}

export function asSpecRows(value: unknown): SpecRow[] {
  if (!Array.isArray(value)) fail("list_specs", "not a list");
  return value.map((row) => {
    if (!isRecord(row) || typeof row.id !== "string" || typeof row.name !== "string") {
      fail("list_specs", "a row without id or name");
    }
    const spec: SpecRow = {
      id: row.id,
      name: row.name,
      note: typeof row.note === "string" ? row.note : "",
      group: typeof row.group === "string" ? row.group : "",
    };
    // The key's presence marks a Netflix spec, whatever its value.
    if ("netflix_accepts_pcm" in row) spec.netflix_accepts_pcm = row.netflix_accepts_pcm === true;
    return spec;
  });
}

const listOr = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const recordOr = (value: unknown): Record<string, unknown> | null => (isRecord(value) ? value : null);

/**
 * The analysis record, with the lists and optional records that the screens walk made safe to
 * walk: a missing list reads as empty, a missing or malformed record as null. Numbers and texts
 * inside stay as sent; the screens show a number that is not one as "n/a".
 */
export function asAnalysis(value: unknown, command = "check_file"): Analysis {
  if (!isRecord(value) || !isRecord(value.probe)) fail(command, "no probe");
  const probe = value.probe;
  if (typeof probe.path !== "string") fail(command, "a probe without path");
  const report = recordOr(value.report);
  const dbmd = recordOr(probe.dbmd);
  const trims = dbmd ? recordOr(dbmd.atmos_trims) : null;
  const trajectory = recordOr(probe.trajectory);
  const iamf = recordOr(probe.iamf);
  const analysis = {
    ...value,
    probe: {
      ...probe,
      beds: listOr(probe.beds),
      objects: listOr(probe.objects).filter(isRecord),
      is_dynamic: typeof probe.is_dynamic === "boolean" ? probe.is_dynamic : null,
      anomalies: listOr(probe.anomalies).filter(isRecord),
      motion: listOr(probe.motion).filter(isRecord),
      dbmd: dbmd && { ...dbmd, atmos_trims: trims && { ...trims, blocks: listOr(trims.blocks).filter(isRecord) } },
      trajectory: trajectory && {
        times: listOr(trajectory.times),
        object_track_indices: listOr(trajectory.object_track_indices),
        positions: listOr(trajectory.positions),
      },
      iamf: iamf && {
        ...iamf,
        audio_elements: listOr(iamf.audio_elements)
          .filter(isRecord)
          .map((element) => ({ ...element, layers: listOr(element.layers).filter(isRecord) })),
      },
    },
    loudness: recordOr(value.loudness),
    authenticity: recordOr(value.authenticity),
    sync: recordOr(value.sync),
    report: report && { ...report, items: listOr(report.items).filter(isRecord) },
  };
  // The key is absent, not null, for a file that is not IAMF.
  if (!iamf) delete (analysis.probe as { iamf?: unknown }).iamf;
  return analysis as unknown as Analysis;
}

export function asBatchRows(value: unknown): BatchRow[] {
  if (!Array.isArray(value)) fail("batch_dir", "not a list");
  return value.map((row) => {
    if (!isRecord(row) || typeof row.path !== "string") fail("batch_dir", "a row without path");
    return {
      name: typeof row.name === "string" ? row.name : row.path,
      path: row.path,
      analysis: row.analysis === null || row.analysis === undefined ? null : asAnalysis(row.analysis, "batch_dir"),
      error: typeof row.error === "string" ? row.error : null,
    };
  });
}

function asPath(value: unknown, command: string): string {
  if (typeof value !== "string") fail(command, "not a path");
  return value;
}

function asBytes(value: unknown, command: string): ArrayBuffer {
  if (value === null || value === undefined) return new ArrayBuffer(0);
  if (value instanceof ArrayBuffer) return value;
  fail(command, "not bytes");
}

export interface QcArgs {
  path: string;
  spec: string | null;
  stereoRef: string | null;
  rendererReport: string | null;
  [key: string]: unknown;
}

export interface Backend {
  listSpecs(): Promise<SpecRow[]>;
  pathIsDir(path: string): Promise<boolean>;
  checkFile(args: QcArgs): Promise<Analysis>;
  exportReport(args: QcArgs): Promise<string>;
  batchDir(dir: string, spec: string | null): Promise<BatchRow[]>;
  exportBatchReport(dir: string, spec: string | null): Promise<string>;
  applyMenu(labels: MenuLabels): Promise<void>;
  openManual(lang: string): Promise<void>;
  backgroundGet(): Promise<ArrayBuffer>;
  backgroundSet(path: string): Promise<void>;
  backgroundClear(): Promise<void>;
}

export function backendOver(bridge: Bridge): Backend {
  const call = (command: string, args: Record<string, unknown> = {}) => bridge.invoke(command, args);
  return {
    listSpecs: async () => asSpecRows(await call("list_specs")),
    pathIsDir: async (path) => (await call("path_is_dir", { path })) === true,
    checkFile: async (args) => asAnalysis(await call("check_file", args)),
    exportReport: async (args) => asPath(await call("export_report", args), "export_report"),
    batchDir: async (dir, spec) => asBatchRows(await call("batch_dir", { dir, spec })),
    exportBatchReport: async (dir, spec) =>
      asPath(await call("export_batch_report", { dir, spec }), "export_batch_report"),
    applyMenu: async (labels) => {
      await call("apply_menu", { labels });
    },
    openManual: async (lang) => {
      await call("open_manual", { lang });
    },
    backgroundGet: async () => asBytes(await call("background_get"), "background_get"),
    backgroundSet: async (path) => {
      await call("background_set", { path });
    },
    backgroundClear: async () => {
      await call("background_clear");
    },
  };
}
