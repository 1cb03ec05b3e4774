// One hosted screen on its own, with the shell's parts made over a fake bridge: the dialogs are
// tracked, the QC view's state is a real controller on the same bridge, and files dropped on the
// bridge reach the screen as the shell hands them to a tab that takes its own drops. Whole-page
// flows are the browser tests'.
import { render } from "@solidjs/testing-library";
import { createSignal, onCleanup, type Component } from "solid-js";

import { DepsContext, type DropRecord, type ScreenDeps, type ScreenInputs, type TabId } from "../app/deps";
import { dialogTracker } from "../app/dialogs";
import { createReportOpener } from "../app/reports";
import type { DragDropEvent } from "../bridge";
import type { FakeBridge } from "./fakeBridge";
import { createQcController } from "../screens/qc/qc";
import { qcBackendOver } from "../screens/qc/qcBackend";
import type { Status } from "../wire";

export interface ScreenOptions {
  /** The tab the shell shows; the screen's own by default. */
  tab?: TabId;
  qcPath?: string;
  qcOverall?: Status;
  qcStereoRef?: string;
}

export function renderScreen(Screen: Component<ScreenInputs>, bridge: FakeBridge, options: ScreenOptions = {}) {
  const results: boolean[] = [];
  let seq = 0;
  let showTab: (shown: boolean) => void = () => undefined;
  let showQcFile: (path: string | undefined) => void = () => undefined;
  const view = render(() => {
    const [drop, setDrop] = createSignal<DropRecord>();
    const [active, setActive] = createSignal(true);
    const [qcPath, setQcPath] = createSignal(options.qcPath);
    showTab = setActive;
    showQcFile = setQcPath;
    const dropped = (event: DragDropEvent) => {
      const [path] = event.type === "drop" ? event.paths : [];
      if (event.type !== "drop" || path === undefined) return;
      seq += 1;
      setDrop({ path, seq, paths: [...event.paths] });
    };
    const subscription = bridge.onDragDrop(dropped);
    onCleanup(() => void subscription.then((unlisten) => unlisten()));
    const reports = createReportOpener({ bridge, openTab: () => null });
    const deps: ScreenDeps = {
      bridge,
      openReport: reports.open,
      dialogs: dialogTracker(),
      qc: createQcController({
        backend: qcBackendOver(bridge),
        specId: () => "apple-music",
        openReport: reports.open,
        openDialog: (dialog) => bridge.openDialog(dialog),
      }),
      tab: () => options.tab ?? "qc",
      encodeHasResult: () => false,
      shipHasPlan: () => false,
    };
    return (
      <DepsContext.Provider value={deps}>
        <Screen
          qcPath={qcPath()}
          qcOverall={options.qcOverall}
          qcStereoRef={options.qcStereoRef}
          drop={drop()}
          active={active()}
          onResult={(shown) => results.push(shown)}
        />
      </DepsContext.Provider>
    );
  });
  return {
    ...view,
    /** What the screen reported with `onResult`, in order. */
    results,
    /** Shows the screen's tab, or another one. */
    setActive: (shown: boolean) => showTab(shown),
    /** The file the QC view shows from now on. */
    setQcPath: (path: string | undefined) => showQcFile(path),
  };
}
