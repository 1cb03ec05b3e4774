// The QC screen's commands: one file's QC run, a folder run, and their HTML reports. The analysis
// record itself is in `wire.ts`, as the shell and the shared format functions read it too.
import { asPath, commandCaller, isRecord, listOr, recordOr, unexpectedAnswer } from "../../backend";
import type { Bridge } from "../../bridge";
import type { Analysis } from "../../wire";

/** One row of `batch_dir`: a file of the folder with its analysis, or the error that stopped it. */
export interface BatchRow {
  name: string;
  path: string;
  analysis: Analysis | null;
  error: string | null;
}

/** The arguments of `check_file` and `export_report`. */
export interface QcArgs {
  path: string;
  spec: string | null;
  stereoRef: string | null;
  rendererReport: string | null;
  [key: string]: unknown;
}

/**
 * The analysis record, with the lists and optional records that the screens walk made safe to
 * walk: a missing list reads as empty, a missing or malformed record as null. Numbers and texts
 * inside stay as sent; the screens show a number that is not one as "n/a".
 */
export function asAnalysis(value: unknown, command = "check_file"): Analysis {
  if (!isRecord(value) || !isRecord(value.probe)) unexpectedAnswer(command, "no probe");
  const probe = value.probe;
  if (typeof probe.path !== "string") unexpectedAnswer(command, "a probe without path");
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
  if (!Array.isArray(value)) unexpectedAnswer("batch_dir", "not a list");
  return value.map((row) => {
    if (!isRecord(row) || typeof row.path !== "string") unexpectedAnswer("batch_dir", "a row without path");
    return {
      name: typeof row.name === "string" ? row.name : row.path,
      path: row.path,
      analysis: row.analysis === null || row.analysis === undefined ? null : asAnalysis(row.analysis, "batch_dir"),
      error: typeof row.error === "string" ? row.error : null,
    };
  });
}

export interface QcBackend {
  checkFile(args: QcArgs): Promise<Analysis>;
  exportReport(args: QcArgs): Promise<string>;
  batchDir(dir: string, spec: string | null): Promise<BatchRow[]>;
  exportBatchReport(dir: string, spec: string | null): Promise<string>;
}

export function qcBackendOver(bridge: Bridge): QcBackend {
  const call = commandCaller(bridge);
  return {
    checkFile: async (args) => asAnalysis(await call("check_file", args)),
    exportReport: async (args) => asPath(await call("export_report", args), "export_report"),
    batchDir: async (dir, spec) => asBatchRows(await call("batch_dir", { dir, spec })),
    exportBatchReport: async (dir, spec) =>
      asPath(await call("export_batch_report", { dir, spec }), "export_batch_report"),
  };
}
