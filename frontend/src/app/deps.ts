// What the shell hands the screens it hosts: their inputs (the QC view's file and verdict, the
// last drop, whether the tab is shown) and, through a context, the shared parts each screen
// builds on (the bridge, the dialog tracking, the QC view's state). This module names no screen,
// so a screen and its tests reach these without the tab table and every other screen behind it.
import { createContext, useContext, type Accessor } from "solid-js";

import type { DialogTracker } from "./dialogs";
import type { Bridge } from "../bridge";
import type { QcController } from "../screens/qc/qc";
import type { Status } from "../wire";

export type TabId = "qc" | "encode" | "ship" | "stereo" | "album" | "series" | "me";

/** A file handed to a screen whose tab takes its own drops; `seq` is new for every drop. */
export interface DropRecord {
  path: string;
  seq: number;
  /** Every dropped path, for a tab routed "screen-all-paths" only. */
  paths?: string[];
}

/** What the shell hands to the screen of a tab; each screen reads the inputs it needs. */
export interface ScreenInputs {
  /** The file the QC view shows. */
  qcPath: string | undefined;
  /** The overall verdict of the QC view's check report; none without a report. */
  qcOverall: Status | undefined;
  /** The stereo reference chosen on the QC screen. */
  qcStereoRef: string | undefined;
  /** The last file dropped while this tab was shown, for a tab whose drops go to its screen. */
  drop: DropRecord | undefined;
  /** This tab is the one shown. */
  active: boolean;
  /** Reports whether the screen shows its result (the Encode screen's, the Ship screen's plan). */
  onResult(shown: boolean): void;
}

export interface ScreenDeps {
  bridge: Bridge;
  /** Shows the report an export writes (app/reports.ts); called in the click's own handler. */
  openReport(written: Promise<string>): Promise<void>;
  dialogs: DialogTracker;
  qc: QcController;
  tab: Accessor<TabId>;
  /** Reported by the Encode and Ship screens; the tutorial reads them. */
  encodeHasResult: Accessor<boolean>;
  shipHasPlan: Accessor<boolean>;
}

export const DepsContext = createContext<ScreenDeps>();

/** The shell's shared parts, for a screen it hosts (or a test's fakes, for a screen on its own). */
export function useDeps(): ScreenDeps {
  const deps = useContext(DepsContext);
  if (!deps) throw new Error("useDeps outside App");
  return deps;
}
