// The state of the QC view and the runs that fill it. `qcGeneration` orders the asynchronous
// work: every run, drop and reset takes a new value, and a run applies its answer only while its
// value is still the current one, so the newest request always wins.
import { batch, createSignal, type Accessor } from "solid-js";

import type { OpenDialogOptions } from "../../bridge";
import type { BatchRow, QcBackend } from "./qcBackend";
import { baseName } from "../../shared/format";
import { commandErrorText } from "../../shared/errors";
import type { Analysis } from "../../wire";

/** The strip tool's last outcome, shown in the notice area or inline in the QC view. */
export interface StripNotice {
  about: string;
  inline: string;
  error: boolean;
  text: string;
  saved?: { output: string; away: string; here: string; failed: string; checkFailed?: boolean };
}

export type CheckOutcome = "shown" | "dropped" | "failed";

export interface CheckOptions {
  /** A generation the caller already took; the run then leaves `stripNotice` alone. */
  reserved?: number;
  /** Keep the batch rows, and name the file in an error. */
  keepBatch?: boolean;
}

export interface QcController {
  qcPath: Accessor<string | undefined>;
  analysis: Accessor<Analysis | undefined>;
  batchRows: Accessor<BatchRow[] | undefined>;
  busy: Accessor<boolean>;
  errorText: Accessor<string | undefined>;
  stereoRef: Accessor<string | undefined>;
  rendererReport: Accessor<string | undefined>;
  stripNotice: Accessor<StripNotice | undefined>;
  /** Files whose strip offer the user has put away; a fresh check of a file offers it again. */
  stripOfferHidden: Accessor<ReadonlySet<string>>;
  hideStripOffer(path: string): void;
  setErrorText(text: string | undefined): void;
  setStereoRef(path: string | undefined): void;
  setRendererReport(path: string | undefined): void;
  setStripNotice(notice: StripNotice | undefined): void;
  /** Advances `qcGeneration` and returns the new value. */
  takeGeneration(): number;
  generation(): number;
  isCurrent(generation: number): boolean;
  runCheck(path: string, options?: CheckOptions): Promise<CheckOutcome>;
  runBatch(dir: string, reserved?: number): Promise<void>;
  rerunQc(): void;
  goHome(): void;
  openBatchRow(row: BatchRow): void;
  backToFolder(): void;
  /** Picks the stereo reference and checks the shown file again with it. */
  pickStereoRef(): Promise<void>;
  /** Imports a renderer loudness report for the shown file and checks it again. */
  importRendererReport(): Promise<void>;
  /** Drops the renderer report and checks the shown file on the internal basis. */
  clearRendererReport(): void;
  /** Whether the header's export button has something to export. */
  canExport(): boolean;
  exportCurrent(): Promise<void>;
}

export interface QcDeps {
  backend: QcBackend;
  specId: Accessor<string>;
  /** Shows the report an export writes; called with the export's answer still on its way. */
  openReport(written: Promise<string>): Promise<void>;
  /** The shell's open dialog, registered with the pending dialogs while it is open. */
  openDialog(options: OpenDialogOptions): Promise<string | string[] | null>;
}

const STEREO_FILTER = { name: "WAV", extensions: ["wav", "bwf", "w64"] };
const RENDERER_FILTER = { name: "Renderer summary", extensions: ["txt"] };

function folderOf(rows: readonly BatchRow[]): string | undefined {
  const path = rows.find((row) => row.path !== "")?.path;
  return path === undefined ? undefined : path.slice(0, path.lastIndexOf("/"));
}

export function createQcController(deps: QcDeps): QcController {
  const [qcPath, setQcPath] = createSignal<string>();
  const [analysis, setAnalysis] = createSignal<Analysis>();
  const [batchRows, setBatchRows] = createSignal<BatchRow[]>();
  const [busy, setBusy] = createSignal(false);
  const [errorText, setErrorText] = createSignal<string>();
  const [stereoRef, setStereoRef] = createSignal<string>();
  const [rendererReport, setRendererReport] = createSignal<string>();
  const [stripNotice, setStripNotice] = createSignal<StripNotice>();
  const [stripOfferHidden, setStripOfferHidden] = createSignal<ReadonlySet<string>>(new Set());
  let qcGeneration = 0;

  const takeGeneration = () => (qcGeneration += 1);
  const isCurrent = (generation: number) => generation === qcGeneration;
  const specArg = () => deps.specId() || null;

  // A fresh check of a file may offer the strip tool for it again.
  const offerStripAgain = (paths: readonly string[]) => {
    const hidden = stripOfferHidden();
    if (!paths.some((path) => hidden.has(path))) return;
    const fresh = new Set(paths);
    setStripOfferHidden(new Set([...hidden].filter((entry) => !fresh.has(entry))));
  };

  const runCheck = async (path: string, options: CheckOptions = {}): Promise<CheckOutcome> => {
    const generation = options.reserved ?? takeGeneration();
    batch(() => {
      if (path !== qcPath()) setRendererReport(undefined);
      offerStripAgain([path]);
      if (options.reserved === undefined) setStripNotice(undefined);
      if (!options.keepBatch) setBatchRows(undefined);
      setQcPath(path);
      setBusy(true);
      setErrorText(undefined);
      setAnalysis(undefined);
    });
    try {
      const result = await deps.backend.checkFile({
        path,
        spec: specArg(),
        stereoRef: stereoRef() ?? null,
        rendererReport: rendererReport() ?? null,
      });
      if (!isCurrent(generation)) return "dropped";
      setAnalysis(result);
      return "shown";
    } catch (error) {
      if (!isCurrent(generation)) return "dropped";
      const text = commandErrorText(error);
      batch(() => {
        setErrorText(options.keepBatch ? `${baseName(path)}: ${text}` : text);
        setRendererReport(undefined);
      });
      return "failed";
    } finally {
      if (isCurrent(generation)) setBusy(false);
    }
  };

  const runBatch = async (dir: string, reserved?: number) => {
    const generation = reserved ?? takeGeneration();
    batch(() => {
      setRendererReport(undefined);
      if (reserved === undefined) setStripNotice(undefined);
      setAnalysis(undefined);
      setQcPath(undefined);
      setBusy(true);
      setErrorText(undefined);
      setBatchRows(undefined);
    });
    try {
      const rows = await deps.backend.batchDir(dir, specArg());
      if (isCurrent(generation)) {
        batch(() => {
          setBatchRows(rows);
          offerStripAgain(rows.map((row) => row.path));
        });
      }
    } catch (error) {
      if (isCurrent(generation)) setErrorText(commandErrorText(error));
    } finally {
      if (isCurrent(generation)) setBusy(false);
    }
  };

  // A file picked for the shown file applies only while that file is still the one shown and
  // nothing newer (a drop, a run, a reset) happened while the dialog was open.
  const pickFor = async (filter: { name: string; extensions: string[] }) => {
    const shown = qcPath();
    const generation = qcGeneration;
    const chosen = await deps.openDialog({ filters: [filter] }).catch(() => null);
    if (typeof chosen !== "string" || !isCurrent(generation) || qcPath() !== shown) return undefined;
    return { chosen, shown };
  };

  const pickStereoRef = async () => {
    const picked = await pickFor(STEREO_FILTER);
    if (!picked) return;
    setStereoRef(picked.chosen);
    if (picked.shown !== undefined) void runCheck(picked.shown);
  };

  const importRendererReport = async () => {
    const picked = await pickFor(RENDERER_FILTER);
    if (!picked || picked.shown === undefined) return;
    setRendererReport(picked.chosen);
    void runCheck(picked.shown);
  };

  const clearRendererReport = () => {
    setRendererReport(undefined);
    const path = qcPath();
    if (path !== undefined) void runCheck(path);
  };

  const exportCurrent = async () => {
    const path = qcPath();
    const rows = batchRows();
    try {
      if (analysis() && path !== undefined) {
        await deps.openReport(
          deps.backend.exportReport({
            path,
            spec: specArg(),
            stereoRef: stereoRef() ?? null,
            rendererReport: rendererReport() ?? null,
          }),
        );
      } else if (rows && !busy()) {
        const dir = folderOf(rows);
        if (dir === undefined) return;
        await deps.openReport(deps.backend.exportBatchReport(dir, specArg()));
      }
    } catch (error) {
      setErrorText(commandErrorText(error));
    }
  };

  return {
    qcPath,
    analysis,
    batchRows,
    busy,
    errorText,
    stereoRef,
    rendererReport,
    stripNotice,
    stripOfferHidden,
    hideStripOffer(path) {
      setStripOfferHidden((hidden) => new Set([...hidden, path]));
    },
    setErrorText,
    setStereoRef,
    setRendererReport,
    setStripNotice,
    takeGeneration,
    generation: () => qcGeneration,
    isCurrent,
    runCheck,
    runBatch,
    rerunQc() {
      const rows = batchRows();
      if (rows) {
        const dir = folderOf(rows);
        if (dir !== undefined) void runBatch(dir);
        return;
      }
      const path = qcPath();
      if (path !== undefined) void runCheck(path);
    },
    goHome() {
      takeGeneration();
      batch(() => {
        setStripNotice(undefined);
        setAnalysis(undefined);
        setBatchRows(undefined);
        setQcPath(undefined);
        setErrorText(undefined);
        setBusy(false);
      });
    },
    openBatchRow(row) {
      if (!row.analysis) return;
      takeGeneration();
      batch(() => {
        setStripNotice(undefined);
        setRendererReport(undefined);
        setQcPath(row.path);
        setAnalysis(row.analysis ?? undefined);
      });
    },
    backToFolder() {
      takeGeneration();
      batch(() => {
        setStripNotice(undefined);
        setErrorText(undefined);
        setAnalysis(undefined);
      });
    },
    pickStereoRef,
    importRendererReport,
    clearRendererReport,
    canExport: () => analysis() !== undefined || (batchRows() !== undefined && !busy()),
    exportCurrent,
  };
}
