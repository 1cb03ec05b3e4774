// The seven screens of the tab bar, in order, with their labels, tutorial ids and hues.
import type { TranslationKey } from "../i18n/en";
import type { IconName } from "../shared/icons";

export type TabId = "qc" | "encode" | "ship" | "stereo" | "album" | "series" | "me";

export interface TabInfo {
  id: TabId;
  label: TranslationKey;
  tour?: string;
  hue: number;
  icon: IconName;
}

export const TABS: readonly TabInfo[] = [
  { id: "qc", label: "tab.qc", hue: 188, icon: "qc" },
  { id: "encode", label: "tab.encode", tour: "tab-encode", hue: 260, icon: "encode" },
  { id: "ship", label: "tab.ship", tour: "tab-ship", hue: 218, icon: "ship" },
  { id: "stereo", label: "tab.stereo", hue: 322, icon: "stereo" },
  { id: "album", label: "tab.album", hue: 34, icon: "album" },
  { id: "series", label: "series.title", hue: 221, icon: "series" },
  { id: "me", label: "tab.me", hue: 151, icon: "me" },
];

/** Tabs whose drops go to the QC view; drops on the others go to their own screen. */
export const QC_DROP_TABS: readonly TabId[] = ["qc", "encode", "ship"];

/** A file handed to the Stereo, Album or Series screen; `seq` is new for every drop. */
export interface DropRecord {
  path: string;
  seq: number;
  /** Every dropped path, for the Series screen only. */
  paths?: string[];
}
