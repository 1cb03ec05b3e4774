// What the shell shares with the screens it hosts, through a context: the bridge (each screen
// builds its own backend module on it), the dialog tracking, the QC view's state, the shown tab
// and what the Encode and Ship screens report.
import { createContext, useContext, type Accessor } from "solid-js";

import type { DialogTracker } from "./dialogs";
import type { QcController } from "./qc";
import type { TabId } from "./tabs";
import type { Bridge } from "../bridge";

export interface Shell {
  bridge: Bridge;
  dialogs: DialogTracker;
  qc: QcController;
  tab: Accessor<TabId>;
  /** Reported by the Encode and Ship screens; the tutorial reads them. */
  encodeHasResult: Accessor<boolean>;
  shipHasPlan: Accessor<boolean>;
}

export const ShellContext = createContext<Shell>();

/** The shell's shared parts, for a screen it hosts. */
export function useShell(): Shell {
  const shell = useContext(ShellContext);
  if (!shell) throw new Error("useShell outside App");
  return shell;
}
