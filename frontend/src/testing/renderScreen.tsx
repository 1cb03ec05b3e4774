// One hosted screen on its own, with the shell's parts made over a fake bridge: the dialogs are
// tracked, the QC view's state is a real controller on the same bridge, and the screen's inputs
// are signals the test sets. Whole-page flows are the browser tests'.
import { render } from "@solidjs/testing-library";
import { createSignal, type Component } from "solid-js";

import { DepsContext, type DropRecord, type ScreenDeps, type ScreenInputs, type TabId } from "../app/deps";
import { dialogTracker } from "../app/dialogs";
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
  let sendDrop: (record: DropRecord) => void = () => undefined;
  const results: boolean[] = [];
  let seq = 0;
  const view = render(() => {
    const [drop, setDrop] = createSignal<DropRecord>();
    sendDrop = (record) => setDrop(record);
    const deps: ScreenDeps = {
      bridge,
      dialogs: dialogTracker(),
      qc: createQcController({
        backend: qcBackendOver(bridge),
        specId: () => "apple-music",
        openPath: (path) => bridge.openPath(path),
        openDialog: (dialog) => bridge.openDialog(dialog),
      }),
      tab: () => options.tab ?? "qc",
      encodeHasResult: () => false,
      shipHasPlan: () => false,
    };
    return (
      <DepsContext.Provider value={deps}>
        <Screen
          qcPath={options.qcPath}
          qcOverall={options.qcOverall}
          qcStereoRef={options.qcStereoRef}
          drop={drop()}
          active
          onResult={(shown) => results.push(shown)}
        />
      </DepsContext.Provider>
    );
  });
  return {
    ...view,
    /** What the screen reported with `onResult`, in order. */
    results,
    /** Files dropped while the screen's tab is shown, as the shell hands them to it. */
    drop(...paths: string[]) {
      seq += 1;
      const [path = ""] = paths;
      sendDrop({ path, seq, paths });
    },
  };
}
