// The seven screens of the tab bar, in order: their labels, tutorial ids and hues, the screen
// each tab hosts, and where a file dropped on the window goes while the tab is shown. A new
// screen is its folder under screens/ and its component in its entry here.
import type { Component } from "solid-js";

import type { TranslationKey } from "../i18n/en";
import { AlbumScreen } from "../screens/album/AlbumScreen";
import { EncodeScreen } from "../screens/encode/EncodeScreen";
import { MeScreen } from "../screens/me/MeScreen";
import { ShipScreen } from "../screens/ship/ShipScreen";
import { SeriesScreen } from "../screens/series/SeriesScreen";
import { StereoScreen } from "../screens/stereo/StereoScreen";
import type { IconName } from "../shared/icons";

import type { DropRecord, ScreenInputs, TabId } from "./deps";

export type { DropRecord, ScreenInputs, TabId };

/**
 * Where a file dropped on the window goes while the tab is shown:
 * - "qc": to the QC view, as a QC run of the file or a folder run of the folder; the tab stays;
 * - "screen": to the tab's screen, as a new `DropRecord` of the first path;
 * - "screen-all-paths": the same, the record also carrying every dropped path;
 * - "ignore": nowhere, and no drag is shown; the screen takes its files through its own dialogs.
 */
export type DropRoute = "qc" | "screen" | "screen-all-paths" | "ignore";

export interface TabInfo {
  id: TabId;
  label: TranslationKey;
  tour?: string;
  hue: number;
  icon: IconName;
  drop: DropRoute;
  /**
   * "qc-view" is the shell's own QC view, created each time its tab is shown (the data it shows
   * lives in the shell). Any other screen is created once and stays mounted, hidden while
   * another tab is shown, so its inputs, results and running work survive tab changes.
   */
  screen: "qc-view" | Component<ScreenInputs>;
}

export const TABS: readonly TabInfo[] = [
  { id: "qc", label: "tab.qc", hue: 188, icon: "qc", drop: "qc", screen: "qc-view" },
  {
    id: "encode",
    label: "tab.encode",
    tour: "tab-encode",
    hue: 260,
    icon: "encode",
    drop: "qc",
    screen: EncodeScreen,
  },
  {
    id: "ship",
    label: "tab.ship",
    tour: "tab-ship",
    hue: 218,
    icon: "ship",
    drop: "qc",
    screen: ShipScreen,
  },
  {
    id: "stereo",
    label: "tab.stereo",
    hue: 322,
    icon: "stereo",
    drop: "screen",
    screen: StereoScreen,
  },
  {
    id: "album",
    label: "tab.album",
    hue: 34,
    icon: "album",
    drop: "screen",
    screen: AlbumScreen,
  },
  {
    id: "series",
    label: "series.title",
    hue: 221,
    icon: "series",
    drop: "screen-all-paths",
    screen: SeriesScreen,
  },
  { id: "me", label: "tab.me", hue: 151, icon: "me", drop: "ignore", screen: MeScreen },
];

/** The tabs whose screen the shell hosts, kept mounted: every tab but the QC view's. */
export type HostedTabId = Exclude<TabId, "qc">;

/** The element ids of a tab and of the panel that shows its screen. */
export const tabId = (id: TabId) => `tab-${id}`;
export const tabPanelId = (id: TabId) => `tabpanel-${id}`;

/**
 * The tab that a key pressed on the tab bar moves to from `current`: the arrow keys go to the tab
 * before or after it, round the ends, Home and End to the first and the last; none for any other
 * key.
 */
export function tabAfterKey(current: TabId, key: string): TabId | undefined {
  const at = TABS.findIndex((tab) => tab.id === current);
  let to: number;
  switch (key) {
    case "ArrowLeft":
      to = at - 1;
      break;
    case "ArrowRight":
      to = at + 1;
      break;
    case "Home":
      to = 0;
      break;
    case "End":
      to = TABS.length - 1;
      break;
    default:
      return undefined;
  }
  return TABS[(to + TABS.length) % TABS.length]?.id;
}
