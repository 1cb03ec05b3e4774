// The root component: the page frame, the header, the tabs and notices, and the routing of menu
// clicks and dropped files. It owns the QC view's state, which the QC, Encode and Ship screens
// read.
import {
  createContext,
  createEffect,
  createSignal,
  on,
  onCleanup,
  onMount,
  Show,
  useContext,
  type Accessor,
  type Component,
} from "solid-js";
import { Dynamic } from "solid-js/web";

import { dialogTracker, type DialogTracker } from "./dialogs";
import { Header } from "./Header";
import { Notices } from "./Notices";
import { createQcController, type QcController } from "./qc";
import { TabBar } from "./TabBar";
import { QC_DROP_TABS, TABS, type DropRecord, type TabId } from "./tabs";
import { backendOver, type Backend } from "../backend";
import { connectBridge, type Bridge, type DragDropEvent, type Unlisten } from "../bridge";
import { currentLanguage, menuLabels, t } from "../i18n/i18n";
import { documentLanguage } from "../i18n/languages";
import { PendingScreen } from "../screens/PendingScreen";
import { QcView } from "../screens/qc/QcView";
import { BackgroundLayer } from "../settings/BackgroundLayer";
import { createBackgroundController } from "../settings/background";
import { SettingsDialog } from "../settings/SettingsDialog";
import { createThemeController } from "../settings/theme";
import { commandErrorText } from "../shared/errors";
import { pickSpecId, sortSpecs } from "../shared/deliverySpecs";
import { overallVerdict } from "../shared/verdict";
import type { SpecRow, Status } from "../wire";

/** Parts of the shell that come with their own screens: the tutorial, updates, problem report. */
export interface ShellExtensions {
  startTour?(): void;
  checkForUpdates?(manual: boolean): void;
  reportProblem?(): void;
  updateMode?: { auto: Accessor<boolean>; setAuto(auto: boolean): void };
}

/** The screens the shell hosts besides the QC view, with what the shell hands each of them. */
export interface ScreenSet {
  encode: Component<{ qcPath: string | undefined; onResult(shown: boolean): void }>;
  ship: Component<{
    qcPath: string | undefined;
    qcOverall: Status | undefined;
    qcStereoRef: string | undefined;
    onPlan(shown: boolean): void;
  }>;
  stereo: Component<{ drop: DropRecord | undefined }>;
  album: Component<{ drop: DropRecord | undefined }>;
  series: Component<{ drop: DropRecord | undefined }>;
  me: Component<{ active: boolean }>;
}

export const PENDING_SCREENS: ScreenSet = {
  encode: () => <PendingScreen title="enc.title" />,
  ship: () => <PendingScreen title="ship.title" />,
  stereo: () => <PendingScreen title="st.dropTitle" lead="st.measureOnly" />,
  album: () => <PendingScreen title="al.dropTitle" lead="al.measureOnly" />,
  series: () => <PendingScreen title="series.title" lead="series.intro" />,
  me: () => <PendingScreen title="tab.me" lead="me.intro" />,
};

export interface AppProps {
  bridge?: Bridge;
  extensions?: ShellExtensions;
  screens?: Partial<ScreenSet>;
}

export interface Shell {
  bridge: Bridge;
  backend: Backend;
  dialogs: DialogTracker;
  qc: QcController;
  tab: Accessor<TabId>;
  /** Reported by the Encode and Ship screens; the tutorial reads them. */
  encodeHasResult: Accessor<boolean>;
  shipHasPlan: Accessor<boolean>;
}

const ShellContext = createContext<Shell>();

/** The bridge, typed backend and dialog tracking of the page, for the screens. */
export function useShell(): Shell {
  const shell = useContext(ShellContext);
  if (!shell) throw new Error("useShell outside App");
  return shell;
}

const ATMOS_EXTENSIONS = ["wav", "bwf", "w64", "mp4", "m4a", "iamf"];

export function App(props: AppProps) {
  // The shell's wiring is fixed for the life of the page: read once, never tracked.
  /* eslint-disable solid/reactivity */
  const bridge = props.bridge ?? connectBridge();
  const extensions = props.extensions ?? {};
  const screens: ScreenSet = { ...PENDING_SCREENS, ...props.screens };
  /* eslint-enable solid/reactivity */
  const backend = backendOver(bridge);
  const dialogs = dialogTracker();

  const [specs, setSpecs] = createSignal<SpecRow[]>([]);
  const [specId, setSpecId] = createSignal("apple-music");
  const [tab, setTab] = createSignal<TabId>("qc");
  const [dragging, setDragging] = createSignal(false);
  const [settingsOpen, setSettingsOpen] = createSignal(false);
  const [stereoDrop, setStereoDrop] = createSignal<DropRecord>();
  const [albumDrop, setAlbumDrop] = createSignal<DropRecord>();
  const [seriesDrop, setSeriesDrop] = createSignal<DropRecord>();
  const [encodeHasResult, setEncodeHasResult] = createSignal(false);
  const [shipHasPlan, setShipHasPlan] = createSignal(false);
  let dropSeq = 0;

  const theme = createThemeController();
  const background = createBackgroundController({
    backend,
    openDialog: (options) => bridge.openDialog(options),
    filterLabel: () => t("settings.backgroundFilter"),
  });
  const qc: QcController = createQcController({
    backend,
    specId,
    openPath: (path) => bridge.openPath(path),
    openDialog: (options) => dialogs.track(bridge.openDialog(options)),
  });

  // A changed catalogue or choice falls back to the first listed spec when the choice is unknown.
  createEffect(() => {
    const picked = pickSpecId(specs(), specId());
    if (picked !== undefined && picked !== specId()) setSpecId(picked);
  });

  const chooseSpec = (id: string) => {
    setSpecId(id);
    qc.rerunQc();
  };

  const openFileDialog = async () => {
    const chosen = await dialogs
      .track(bridge.openDialog({ filters: [{ name: t("dlg.filterAtmos"), extensions: ATMOS_EXTENSIONS }] }))
      .catch(() => null);
    if (typeof chosen === "string") void qc.runCheck(chosen);
  };

  const openFolderDialog = async () => {
    const chosen = await dialogs.track(bridge.openDialog({ directory: true })).catch(() => null);
    if (typeof chosen === "string") void qc.runBatch(chosen);
  };

  const openManual = async () => {
    try {
      await backend.openManual(documentLanguage(currentLanguage()));
    } catch (error) {
      qc.setErrorText(commandErrorText(error));
    }
  };

  const openSettings = () => setSettingsOpen(true);

  const handleDrop = async (event: DragDropEvent) => {
    if (tab() === "me") {
      setDragging(false);
      return;
    }
    if (event.type === "enter" || event.type === "over") {
      setDragging(true);
      return;
    }
    setDragging(false);
    if (event.type !== "drop") return;
    const path = event.paths[0];
    if (path === undefined) return;
    const current = tab();
    if (current === "stereo" || current === "album" || current === "series") {
      dropSeq += 1;
      if (current === "stereo") setStereoDrop({ path, seq: dropSeq });
      else if (current === "album") setAlbumDrop({ path, seq: dropSeq });
      else setSeriesDrop({ path, seq: dropSeq, paths: [...event.paths] });
      return;
    }
    if (!QC_DROP_TABS.includes(current)) return;
    const generation = qc.takeGeneration();
    qc.setStripNotice(undefined);
    let isDir = false;
    try {
      isDir = await backend.pathIsDir(path);
    } catch {
      isDir = false; // an unanswered question counts as a file
    }
    if (!qc.isCurrent(generation)) return;
    if (isDir) void qc.runBatch(path, generation);
    else void qc.runCheck(path, { reserved: generation });
  };

  const handleMenu = (id: unknown) => {
    switch (id) {
      case "open-file":
        void openFileDialog();
        break;
      case "open-folder":
        void openFolderDialog();
        break;
      case "export-report":
        if (qc.canExport()) void qc.exportCurrent();
        break;
      case "settings":
        openSettings();
        break;
      case "home":
        qc.goHome();
        break;
      case "toggle-theme":
        theme.toggle();
        break;
      case "help-manual":
        void openManual();
        break;
      case "help-tutorial":
        startTour();
        break;
      case "report-problem":
        extensions.reportProblem?.();
        break;
      case "check-updates":
        extensions.checkForUpdates?.(true);
        break;
      default:
        break;
    }
  };

  const startTour = () => {
    if (!extensions.startTour) return;
    setSettingsOpen(false);
    extensions.startTour();
  };

  // Subscriptions end with the shell; one confirmed after that is ended at once.
  let disposed = false;
  const subscriptions: Unlisten[] = [];
  const keep = (subscription: Promise<Unlisten>) => {
    subscription.then(
      (unlisten) => {
        if (disposed) unlisten();
        else subscriptions.push(unlisten);
      },
      () => undefined,
    );
  };
  onCleanup(() => {
    disposed = true;
    for (const unlisten of subscriptions.splice(0)) unlisten();
  });

  onMount(() => {
    theme.loadStored();
    void background.reload();
    backend
      .listSpecs()
      .then(
        (rows) => setSpecs(sortSpecs(rows)),
        (error: unknown) => qc.setErrorText(commandErrorText(error)),
      )
      .finally(() => {
        // Host events, like DOM events, are handled outside any tracked scope.
        // eslint-disable-next-line solid/reactivity
        if (!disposed) keep(bridge.onDragDrop((event) => void handleDrop(event)));
      });
    keep(bridge.listen("menu", handleMenu));
  });

  // The native menu follows the interface language; a refused menu keeps its labels.
  createEffect(
    on(currentLanguage, () => {
      backend.applyMenu(menuLabels()).catch(() => undefined);
    }),
  );

  const qcOverall = (): Status | undefined => {
    const report = qc.analysis()?.report;
    return report ? overallVerdict(report) : undefined;
  };

  const hueOf = (id: TabId) => TABS.find((info) => info.id === id)?.hue ?? 188;

  return (
    <ShellContext.Provider value={{ bridge, backend, dialogs, qc, tab, encodeHasResult, shipHasPlan }}>
      <div class="app" data-custom-bg={background.url() ? "" : undefined}>
        <BackgroundLayer background={background} theme={theme} />
        <Header
          specs={specs()}
          specId={specId()}
          onSpec={chooseSpec}
          qc={qc}
          theme={theme}
          onHome={() => qc.goHome()}
          onSettings={openSettings}
          onTour={extensions.startTour ? startTour : undefined}
        />
        <Notices qc={qc} tab={tab()} />
        <TabBar current={tab()} onSelect={setTab} />
        <main class="workspace" data-workspace={tab()} style={{ "--hue": String(hueOf(tab())) }}>
          <Show when={tab() === "qc"}>
            <QcView
              qc={qc}
              specs={specs()}
              specId={specId()}
              onSpec={chooseSpec}
              dragging={dragging()}
              onOpenFile={() => void openFileDialog()}
              onOpenFolder={() => void openFolderDialog()}
            />
          </Show>
          <div class="screen-slot" hidden={tab() !== "encode"}>
            <Dynamic component={screens.encode} qcPath={qc.qcPath()} onResult={setEncodeHasResult} />
          </div>
          <div class="screen-slot" hidden={tab() !== "ship"}>
            <Dynamic
              component={screens.ship}
              qcPath={qc.qcPath()}
              qcOverall={qcOverall()}
              qcStereoRef={qc.stereoRef()}
              onPlan={setShipHasPlan}
            />
          </div>
          <div class="screen-slot" hidden={tab() !== "stereo"}>
            <Dynamic component={screens.stereo} drop={stereoDrop()} />
          </div>
          <div class="screen-slot" hidden={tab() !== "album"}>
            <Dynamic component={screens.album} drop={albumDrop()} />
          </div>
          <div class="screen-slot" hidden={tab() !== "series"}>
            <Dynamic component={screens.series} drop={seriesDrop()} />
          </div>
          <div class="screen-slot" hidden={tab() !== "me"}>
            <Dynamic component={screens.me} active={tab() === "me"} />
          </div>
        </main>
        <Show when={settingsOpen()}>
          <SettingsDialog
            theme={theme}
            background={background}
            onClose={() => setSettingsOpen(false)}
            onReplayTour={extensions.startTour ? startTour : undefined}
            updates={
              extensions.updateMode && extensions.checkForUpdates
                ? {
                    auto: extensions.updateMode.auto,
                    setAuto: extensions.updateMode.setAuto,
                    checkNow: () => {
                      setSettingsOpen(false);
                      extensions.checkForUpdates?.(true);
                    },
                  }
                : undefined
            }
            onReportProblem={extensions.reportProblem}
          />
        </Show>
      </div>
    </ShellContext.Provider>
  );
}
