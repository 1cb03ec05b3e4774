// The root component: the page frame, the header, the tabs and notices, the settings dialog, the
// guided tour, the problem report and the served page's file chooser, and the routing of menu
// clicks and dropped files. It owns the QC view's state, which the QC, Encode and Ship screens
// read and the tour follows. The screens it hosts and where drops go come from the tab table
// (`tabs.ts`).
import {
  createEffect,
  createSignal,
  For,
  on,
  onCleanup,
  onMount,
  Show,
  untrack,
  type Accessor,
  type Component,
  type JSX,
} from "solid-js";
import { Dynamic } from "solid-js/web";

import { dialogTracker } from "./dialogs";
import { Header } from "./Header";
import { Notices } from "./Notices";
import { createQcController, type QcController } from "../screens/qc/qc";
import { DepsContext, type ScreenDeps } from "./deps";
import { shellBackendOver } from "./shellBackend";
import { TabBar } from "./TabBar";
import { updateBackendOver } from "./updateBackend";
import { createReportOpener } from "./reports";
import { createUpdateController } from "./updates";
import {
  tabId,
  tabPanelId,
  TABS,
  type DropRecord,
  type DropRoute,
  type HostedTabId,
  type ScreenInputs,
  type TabId,
} from "./tabs";
import { BUILD } from "../buildSettings";
import { ChooserDialog } from "../chooser/ChooserDialog";
import { connectBridge, type Bridge, type DragDropEvent, type Unlisten } from "../bridge";
import { currentLanguage, menuLabels, t } from "../i18n/i18n";
import { documentLanguage } from "../i18n/languages";
import { reportProblem } from "../problemReport/problemReport";
import { problemReportBackendOver } from "../problemReport/problemReportBackend";
import { qcBackendOver } from "../screens/qc/qcBackend";
import { QcView } from "../screens/qc/QcView";
import { dialnormText } from "../screens/qc/resultFacts";
import { createStripController } from "../screens/qc/strip";
import { stripBackendOver } from "../screens/qc/stripBackend";
import { StripPanel } from "../screens/qc/StripPanel";
import { BackgroundLayer } from "../settings/BackgroundLayer";
import { createBackgroundController } from "../settings/background";
import { backgroundBackendOver } from "../settings/backgroundBackend";
import { SettingsDialog } from "../settings/SettingsDialog";
import { createThemeController } from "../settings/theme";
import { commandErrorText } from "../shared/errors";
import { pickSpecId, sortSpecs } from "../shared/deliverySpecs";
import { overallVerdict } from "../shared/verdict";
import type { TourFacts } from "../tour/steps";
import { createTour } from "../tour/tour";
import { TourOverlay } from "../tour/TourOverlay";
import type { SpecRow, Status } from "../wire";

/**
 * Parts of the shell that come with their own screens: the update notices (tests hand in probes).
 * Either way they are offered only in a build that updates itself.
 */
export interface ShellExtensions {
  checkForUpdates?(manual: boolean): void;
  updateMode?: { auto: Accessor<boolean>; setAuto(auto: boolean): void };
}

/** A screen for each hosted tab. */
export type ScreenSet = Record<HostedTabId, Component<ScreenInputs>>;

export interface AppProps {
  bridge?: Bridge;
  extensions?: ShellExtensions;
  /** Screens to host in place of the tab table's, by tab (tests hand in probes). */
  screens?: Partial<ScreenSet>;
}

/** One value for each tab, each in its own signal, so a change reaches only what reads that tab's. */
function signalPerTab<T>(initial: T) {
  const signals = new Map<TabId, { get: Accessor<T>; set(value: T): void }>();
  for (const entry of TABS) {
    const [get, set] = createSignal<T>(initial);
    signals.set(entry.id, { get, set: (value) => set(() => value) });
  }
  return {
    get(id: TabId): T {
      const signal = signals.get(id);
      return signal ? signal.get() : initial;
    },
    set: (id: TabId, value: T) => signals.get(id)?.set(value),
  };
}

/** The panel of a tab, named by its tab; every tab's panel stays on the page, only the current one shows. */
function TabPanel(props: { id: TabId; shown: boolean; children: JSX.Element }) {
  return (
    <div
      class="screen-slot"
      role="tabpanel"
      id={tabPanelId(props.id)}
      aria-labelledby={tabId(props.id)}
      hidden={!props.shown}
    >
      {props.children}
    </div>
  );
}

const ATMOS_EXTENSIONS = ["wav", "bwf", "w64", "mp4", "m4a", "iamf"];
const BROWSER_DROP_NOTICE_MS = 12_000;

export function App(props: AppProps) {
  // The shell's wiring is fixed for the life of the page: read once, never tracked.
  const bridge = untrack(() => props.bridge) ?? connectBridge();
  // The served page (in a browser tab, with its own chooser) rather than the window.
  const served = bridge.chooser !== undefined;
  const extensions = untrack(() => props.extensions) ?? {};
  const screens: Partial<ScreenSet> = untrack(() => props.screens) ?? {};
  const backend = shellBackendOver(bridge);
  const dialogs = dialogTracker();
  // Whether this build updates itself, as the backend answers at start (undefined until then):
  // until then, and in a build without an update host, nothing offers a check, which could only
  // fail.
  const [updatesAnswer, setUpdatesAnswer] = createSignal<boolean>();
  const updatesConfigured = () => updatesAnswer() === true;
  // The update notices, unless a test stands in for them.
  const updates = extensions.checkForUpdates
    ? undefined
    : createUpdateController({
        backend: updateBackendOver(bridge),
        openUrl: (url) => void bridge.openUrl(url).catch(() => undefined),
        configured: updatesConfigured,
        downloadPage: BUILD.downloadPage,
      });
  // A check the user asks for before the backend has answered (a menu click while the page
  // starts) waits for the answer, then runs or says that updates come with the package.
  let manualCheckHeld = false;
  const checkForUpdates = (manual: boolean) => {
    if (updatesAnswer() === undefined) {
      if (manual) manualCheckHeld = true;
      return;
    }
    if (extensions.checkForUpdates) {
      if (updatesConfigured()) extensions.checkForUpdates(manual);
    } else void updates?.checkForUpdates(manual);
  };
  createEffect(
    on(updatesAnswer, (answer) => {
      if (answer === undefined || !manualCheckHeld) return;
      manualCheckHeld = false;
      checkForUpdates(true);
    }),
  );
  const updateMode = extensions.updateMode ?? (updates ? { auto: updates.auto, setAuto: updates.setAuto } : undefined);

  const [specs, setSpecs] = createSignal<SpecRow[]>([]);
  const [specId, setSpecId] = createSignal("apple-music");
  const [tab, setTab] = createSignal<TabId>("qc");
  const [dragging, setDragging] = createSignal(false);
  const [browserDrop, setBrowserDrop] = createSignal(false);
  const [settingsOpen, setSettingsOpen] = createSignal(false);
  const drops = signalPerTab<DropRecord | undefined>(undefined);
  const results = signalPerTab(false);
  let dropSeq = 0;

  const theme = createThemeController();
  const background = createBackgroundController({
    backend: backgroundBackendOver(bridge),
    openDialog: (options) => bridge.openDialog(options),
    filterLabel: () => t("settings.backgroundFilter"),
  });
  const reports = createReportOpener({ bridge, openTab: () => window.open("", "_blank") });
  const qc: QcController = createQcController({
    backend: qcBackendOver(bridge),
    specId,
    openReport: reports.open,
    openDialog: (options) => dialogs.track(bridge.openDialog(options)),
  });

  const strip = createStripController({
    qc,
    backend: stripBackendOver(bridge),
    tab,
    saveDialog: (options) => bridge.saveDialog(options),
    waitForDialogs: () => dialogs.waitForDialogs(),
  });

  // What the tour reads of the page; its steps follow the anchors the QC view shows.
  const tourFacts = (): TourFacts => {
    const shown = qc.analysis();
    const dbmd = shown?.probe.dbmd ?? null;
    return {
      hasAnalysis: shown !== undefined || qc.batchRows() !== undefined,
      busy: qc.busy(),
      tab: tab(),
      hasLoudness: Boolean(shown?.loudness),
      hasDialnorm: dialnormText(dbmd) !== undefined,
      hasDownmix: Boolean(dbmd?.atmos_trims),
      hasEncodeResult: results.get("encode"),
      hasPlan: results.get("ship"),
    };
  };
  const tour = createTour(tourFacts);
  let tourButton: HTMLButtonElement | undefined;
  const problemReport = problemReportBackendOver(bridge);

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

  const routeOf = (id: TabId): DropRoute => TABS.find((entry) => entry.id === id)?.drop ?? "ignore";

  // Files dropped on the served page come without their paths: on every tab the page says that
  // files are chosen with the screen's button, for a while or until dismissed.
  let browserDropTimer: number | undefined;
  const tellBrowserDrop = () => {
    setDragging(false);
    setBrowserDrop(true);
    window.clearTimeout(browserDropTimer);
    browserDropTimer = window.setTimeout(() => setBrowserDrop(false), BROWSER_DROP_NOTICE_MS);
  };
  onCleanup(() => window.clearTimeout(browserDropTimer));

  const handleDrop = async (event: DragDropEvent) => {
    if (event.type === "browser-drop") {
      tellBrowserDrop();
      return;
    }
    const current = tab();
    const route = routeOf(current);
    if (route === "ignore") {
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
    if (route !== "qc") {
      dropSeq += 1;
      const record: DropRecord = { path, seq: dropSeq };
      if (route === "screen-all-paths") record.paths = [...event.paths];
      drops.set(current, record);
      return;
    }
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

  // Host events, like DOM events, are handled outside any tracked scope.
  const dropHandler = (event: DragDropEvent) => void handleDrop(event);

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
        startProblemReport();
        break;
      case "check-updates":
        checkForUpdates(true);
        break;
      default:
        break;
    }
  };

  const startTour = () => {
    setSettingsOpen(false);
    tour.start();
  };

  const startProblemReport = () => {
    void reportProblem({
      backend: problemReport,
      appName: () => bridge.appName(),
      appVersion: () => bridge.appVersion(),
      language: currentLanguage,
      newReportId: () => crypto.randomUUID(),
      recipient: BUILD.supportAddress,
      services: {
        openUrl: (url) => bridge.openUrl(url),
        writeClipboard: (text) => bridge.writeClipboard(text),
        showFallback: (message, text) => {
          window.prompt(message, text);
        },
      },
    });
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
  let stopUpdates: (() => void) | undefined;
  onCleanup(() => {
    disposed = true;
    for (const unlisten of subscriptions.splice(0)) unlisten();
    stopUpdates?.();
  });

  // Drops are subscribed to once the catalogue has been answered or refused.
  const subscribeDrops = () => {
    if (!disposed) keep(bridge.onDragDrop(dropHandler));
  };

  onMount(() => {
    theme.loadStored();
    void background.reload();
    backend
      .listSpecs()
      .then(
        (rows) => setSpecs(sortSpecs(rows)),
        (error: unknown) => qc.setErrorText(commandErrorText(error)),
      )
      .finally(subscribeDrops);
    keep(bridge.listen("menu", handleMenu));
    bridge.updatesConfigured().then(
      (configured) => setUpdatesAnswer(configured),
      () => setUpdatesAnswer(false), // unanswered: offered as a build without updates
    );
    stopUpdates = updates?.start();
    tour.load();
  });

  // The native menu follows the interface language, and says whether the build updates itself
  // once the backend has answered; a refused menu keeps its labels.
  createEffect(
    on([currentLanguage, updatesAnswer], ([, configured]) => {
      if (configured === undefined) return;
      backend.applyMenu(menuLabels(configured)).catch(() => undefined);
    }),
  );

  const qcOverall = (): Status | undefined => {
    const report = qc.analysis()?.report;
    return report ? overallVerdict(report) : undefined;
  };

  const hueOf = (id: TabId) => TABS.find((info) => info.id === id)?.hue ?? 188;

  // The inputs of one tab's screen, read as the screen reads them.
  const inputsOf = (id: TabId): ScreenInputs => ({
    get qcPath() {
      return qc.qcPath();
    },
    get qcOverall() {
      return qcOverall();
    },
    get qcStereoRef() {
      return qc.stereoRef();
    },
    get drop() {
      return drops.get(id);
    },
    get active() {
      return tab() === id;
    },
    onResult: (shown) => results.set(id, shown),
  });

  const shell: ScreenDeps = {
    bridge,
    openReport: reports.open,
    dialogs,
    qc,
    tab,
    encodeHasResult: () => results.get("encode"),
    shipHasPlan: () => results.get("ship"),
  };

  return (
    <DepsContext.Provider value={shell}>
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
          onTour={startTour}
          tourButtonRef={(button) => (tourButton = button)}
        />
        <Notices
          qc={qc}
          tab={tab()}
          updates={updates}
          reports={reports}
          browserDrop={browserDrop()}
          onDismissBrowserDrop={() => setBrowserDrop(false)}
          hostLoss={bridge.hostLoss?.()}
        />
        <TabBar current={tab()} onSelect={setTab} />
        <main class="workspace" data-workspace={tab()} style={{ "--hue": String(hueOf(tab())) }}>
          <For each={TABS}>
            {(entry) => {
              if (entry.screen === "qc-view") {
                return (
                  <TabPanel id={entry.id} shown={tab() === entry.id}>
                    <Show when={tab() === entry.id}>
                      <QcView
                        qc={qc}
                        specs={specs()}
                        specId={specId()}
                        onSpec={chooseSpec}
                        dragging={dragging()}
                        onOpenFile={() => void openFileDialog()}
                        onOpenFolder={() => void openFolderDialog()}
                        served={served}
                        stripRow={() => <StripPanel qc={qc} strip={strip} />}
                      />
                    </Show>
                  </TabPanel>
                );
              }
              const screen = screens[entry.id as HostedTabId] ?? entry.screen;
              const inputs = inputsOf(entry.id);
              return (
                <TabPanel id={entry.id} shown={tab() === entry.id}>
                  <Dynamic component={screen} {...inputs} />
                </TabPanel>
              );
            }}
          </For>
        </main>
        <Show when={settingsOpen()}>
          <SettingsDialog
            theme={theme}
            background={background}
            onClose={() => setSettingsOpen(false)}
            onReplayTour={startTour}
            updates={
              updateMode
                ? {
                    configured: updatesConfigured,
                    auto: updateMode.auto,
                    setAuto: updateMode.setAuto,
                    checkNow: () => {
                      setSettingsOpen(false);
                      checkForUpdates(true);
                    },
                  }
                : undefined
            }
            onReportProblem={startProblemReport}
          />
        </Show>
        <TourOverlay tour={tour} hidden={settingsOpen()} opener={() => tourButton} served={served} />
        <Show when={bridge.chooser}>{(chooser) => <ChooserDialog chooser={chooser()} />}</Show>
      </div>
    </DepsContext.Provider>
  );
}
