// The strip tool: "Remove silent objects…" under a warning "Silent objects" row. It asks the
// backend which tracks can go, lets the user choose where the new master goes, has it written,
// and reports the outcome in the strip notice; a new master that is still on screen is checked at
// once. The state lives in the shell, so a strip carries on while the user looks elsewhere.
import { batch, createSignal, type Accessor } from "solid-js";

import type { KeptTrack, StripBackend } from "./stripBackend";
import type { QcController, StripNotice } from "./qc";
import type { TabId } from "../../app/deps";
import type { SaveDialogOptions } from "../../bridge";
import { t, translate } from "../../i18n/i18n";
import { commandErrorText } from "../../shared/errors";
import { fillPlaceholders, formatLevel, stripOutputPath } from "../../shared/format";

export type StripPhase = "checking" | "saving" | "writing";

/** Gigabytes with two decimals, cut rather than rounded: 2,345,678,901 bytes read "2.34". */
export function sizeText(bytes: number): string {
  return (Math.floor(bytes / 10_000_000) / 100).toFixed(2);
}

/** "track 3 (…), track 7 (…)": each kept track with the reason for its kind. */
export function keptList(kept: readonly KeptTrack[]): string {
  return kept
    .map((entry) =>
      fillPlaceholders(t("strip.track"), {
        n: entry.track,
        why: fillPlaceholders(translate(`strip.why.${entry.kind}`), {
          worst: entry.worst_dbfs === null ? "" : formatLevel(entry.worst_dbfs),
        }),
      }),
    )
    .join(t("strip.sep"));
}

function components(path: string): string[] {
  return path.split("/").filter((part) => part !== "");
}

/**
 * How a path is named next to the file on screen: its last component, or its last two when the
 * shown file has the same last component, or the whole path when even those are the same.
 */
export function shortName(path: string, qcPath: string | undefined): string {
  const own = components(path);
  const last = own.at(-1) ?? path;
  if (qcPath === undefined || qcPath === path) return last;
  const shown = components(qcPath);
  if (shown.at(-1) !== last) return last;
  const two = own.slice(-2).join("/");
  return two !== shown.slice(-2).join("/") ? two : path;
}

/** The strip button's text while a strip runs, naming the file when it is not the one shown. */
export function busyText(busyPath: string, phase: StripPhase, qcPath: string | undefined): string {
  const text = phase === "writing" ? t("strip.busy") : phase === "saving" ? t("strip.saving") : t("strip.checking");
  return busyPath === qcPath ? text : `${shortName(busyPath, qcPath)}: ${text}`;
}

export interface StripController {
  busyPath: Accessor<string | undefined>;
  phase: Accessor<StripPhase>;
  runStrip(): Promise<void>;
}

export interface StripDeps {
  qc: QcController;
  backend: StripBackend;
  tab: Accessor<TabId>;
  /** The shell's save dialog; not one of the tracked dialogs. */
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
  /** Resolves once no tracked dialog (file, folder, stereo reference, renderer report) is open. */
  waitForDialogs(): Promise<void>;
}

export function createStripController(deps: StripDeps): StripController {
  const { qc } = deps;
  const [busyPath, setBusyPath] = createSignal<string>();
  const [phase, setPhase] = createSignal<StripPhase>("checking");

  const runStrip = async () => {
    const path = qc.qcPath();
    if (path === undefined || busyPath() !== undefined) return;
    batch(() => {
      setBusyPath(path);
      setPhase("checking");
      const notice = qc.stripNotice();
      if (notice && (notice.about === path || notice.inline === path)) qc.setStripNotice(undefined);
    });
    // The run stays current while nothing newer took the QC view: no new check, drop or reset,
    // the same tab and file, and a result on screen.
    const generation = qc.generation();
    const current = () =>
      qc.isCurrent(generation) && deps.tab() === "qc" && qc.qcPath() === path && qc.analysis() !== undefined;

    const fail = async (error: unknown) => {
      setBusyPath(undefined);
      await deps.waitForDialogs();
      qc.setStripNotice({
        about: path,
        inline: path,
        error: true,
        text: fillPlaceholders(t("strip.failed"), { error: commandErrorText(error) }),
      });
    };

    try {
      const plan = await deps.backend.stripPlan(path);
      await deps.waitForDialogs();
      if (!current()) {
        setBusyPath(undefined);
        return;
      }
      if (plan.removable.length === 0 && plan.kept.length === 0) {
        // Nothing is flagged any more: the shown result is out of date.
        setBusyPath(undefined);
        void qc.runCheck(path, { keepBatch: true });
        return;
      }
      if (plan.removable.length === 0) {
        batch(() => {
          qc.hideStripOffer(path);
          qc.setStripNotice({
            about: path,
            inline: path,
            error: false,
            text: fillPlaceholders(t("strip.nothing"), { n: plan.kept.length, list: keptList(plan.kept) }),
          });
          setBusyPath(undefined);
        });
        return;
      }

      setPhase("saving");
      const out = await deps
        .saveDialog({
          title: t("strip.saveTitle"),
          defaultPath: stripOutputPath(path),
          filters: [{ name: "ADM BWF", extensions: ["wav"] }],
        })
        .catch(() => null);
      if (typeof out !== "string") {
        setBusyPath(undefined);
        return;
      }

      setPhase("writing");
      const report = await deps.backend.stripSilentObjects(path, out);
      const fill = (key: Parameters<typeof t>[0]) =>
        fillPlaceholders(t(key), {
          n: report.removed_objects.length,
          before: sizeText(report.bytes_before),
          after: sizeText(report.bytes_after),
          output: report.output,
        });
      const suffix =
        report.kept.length === 0
          ? ""
          : ` ${fillPlaceholders(t("strip.kept"), { n: report.kept.length, list: keptList(report.kept) })}`;
      setBusyPath(undefined);
      await deps.waitForDialogs();
      const saved = {
        output: report.output,
        away: fill("strip.doneElsewhere") + suffix,
        here: fill("strip.saved") + suffix,
        failed: fill("strip.doneCheckFailed") + suffix,
      };
      const notice: StripNotice = {
        about: path,
        inline: report.output,
        error: false,
        text: fill("strip.done") + suffix,
        saved,
      };
      if (!current()) {
        // The user moved on: the notice tells them, and the new master waits to be opened.
        qc.setStripNotice(notice);
        return;
      }
      const reserved = qc.takeGeneration();
      qc.setStripNotice(notice);
      const check = qc.runCheck(report.output, { reserved, keepBatch: true });
      if (report.kept.length > 0) qc.hideStripOffer(report.output);
      const outcome = await check;
      if (outcome === "failed" && qc.stripNotice() === notice) {
        qc.setStripNotice({ ...notice, saved: { ...saved, checkFailed: true } });
      }
    } catch (error) {
      await fail(error);
    }
  };

  return { busyPath, phase, runStrip };
}
