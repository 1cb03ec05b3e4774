// When to look for a new version, what the update notice shows, and the install. Checks run by
// themselves in automatic mode (8 s after start, then every hour, once a day at most) or when
// the user asks, and only in a build that updates itself; in a build that does not, the user's
// check says that its updates come with its package. One check is asked at a time: a check
// asked for while another is under way takes that one's answer (the user's click shows it, as
// its own). A check that answers after an install started is dropped, so it cannot replace the
// installing notice; a check that fails keeps the backend's reason for the notice.
import { createSignal, type Accessor } from "solid-js";

import type { UpdateBackend, UpdateInfo } from "./updateBackend";
import { readStored, STORAGE_KEYS, writeStored } from "../shared/storage";
import type { Unlisten } from "../bridge";
import { commandErrorText } from "../shared/errors";

export const FIRST_LOOK_MS = 8_000;
export const LOOK_EVERY_MS = 3_600_000;
export const CHECK_DUE_MS = 86_400_000;
export const UP_TO_DATE_CLEAR_MS = 6_000;

export interface UpdatePrefs {
  auto: boolean;
  lastCheck: number;
  skip: string | undefined;
}

export type UpdateState = "available" | "installing" | "uptodate" | "unreachable" | "error" | "packaged";
export type InstallErrorClass = "busy" | "readonly" | "generic";

export function readUpdatePrefs(): UpdatePrefs {
  const last = Number(readStored(STORAGE_KEYS.updateLast) ?? "");
  const skip = readStored(STORAGE_KEYS.updateSkip);
  return {
    auto: readStored(STORAGE_KEYS.updateAuto) !== "0",
    lastCheck: Number.isFinite(last) ? last : 0,
    skip: skip ? skip : undefined,
  };
}

export function isCheckDue(prefs: UpdatePrefs, now: number): boolean {
  if (!prefs.auto) return false;
  return now - prefs.lastCheck >= CHECK_DUE_MS || prefs.lastCheck > now;
}

/**
 * How the notice explains a failed install. An install folder the program may not write (a
 * read-only file system, or one owned by another user, as under /usr) gets the read-only text.
 */
export function installErrorClass(error: string): InstallErrorClass {
  if (error.includes("update:busy")) return "busy";
  if (/read-only file system|os error (30|13)\b/i.test(error)) return "readonly";
  return "generic";
}

export interface UpdateController {
  state: Accessor<UpdateState | undefined>;
  info: Accessor<UpdateInfo | undefined>;
  /** Why the last manual check failed, as the backend said it: the unreachable notice names it. */
  failure: Accessor<string | undefined>;
  /** Downloaded share from 0 to 1, or undefined while unknown. */
  progress: Accessor<number | undefined>;
  errorClass: Accessor<InstallErrorClass>;
  auto: Accessor<boolean>;
  setAuto(auto: boolean): void;
  checkForUpdates(manual: boolean): Promise<void>;
  installUpdate(): Promise<void>;
  skipVersion(): void;
  dismiss(): void;
  /** Whether the build names a download page to offer. */
  canDownload: boolean;
  openDownloadPage(): void;
  /** Starts the timers and the progress subscription; the returned function ends them. */
  start(): () => void;
}

export interface UpdateDeps {
  backend: UpdateBackend;
  openUrl(url: string): void;
  /** Whether the build updates itself (the backend's answer): without, no check runs at all. */
  configured: Accessor<boolean>;
  downloadPage?: string;
}

export function createUpdateController(deps: UpdateDeps): UpdateController {
  const [state, setState] = createSignal<UpdateState | undefined>(undefined);
  const [info, setInfo] = createSignal<UpdateInfo | undefined>(undefined);
  const [failure, setFailure] = createSignal<string>();
  const [progress, setProgress] = createSignal<number | undefined>(undefined);
  const [errorClass, setErrorClass] = createSignal<InstallErrorClass>("generic");
  const [auto, setAutoSignal] = createSignal(readUpdatePrefs().auto);
  let installGeneration = 0;
  // The backend's answer to the check under way.
  let inFlight: Promise<UpdateInfo> | undefined;
  let clearTimer: ReturnType<typeof setTimeout> | undefined;

  const clearUpToDateLater = () => {
    if (clearTimer !== undefined) clearTimeout(clearTimer);
    clearTimer = setTimeout(() => {
      clearTimer = undefined;
      if (state() === "uptodate") setState(undefined);
    }, UP_TO_DATE_CLEAR_MS);
  };

  const checkForUpdates = async (manual: boolean) => {
    const shown = state();
    if (shown === "installing") return;
    if (!deps.configured()) {
      if (manual) setState("packaged");
      return;
    }
    if (!manual && (inFlight !== undefined || shown === "available" || shown === "error")) return;
    const generation = installGeneration;
    if (manual) setState(undefined);
    if (inFlight === undefined) {
      writeStored(STORAGE_KEYS.updateLast, String(Date.now()));
      const asked = deps.backend.check();
      const settled = () => {
        if (inFlight === asked) inFlight = undefined;
      };
      asked.then(settled, settled);
      inFlight = asked;
    }
    const dropped = () => installGeneration !== generation || state() === "installing";
    let answer: UpdateInfo;
    try {
      answer = await inFlight;
    } catch (error) {
      if (!dropped() && manual) {
        setFailure(commandErrorText(error));
        setState("unreachable");
      }
      return;
    }
    if (dropped()) return;
    const offered = answer.available && answer.version ? answer.version : undefined;
    if (offered !== undefined && (manual || offered !== readUpdatePrefs().skip)) {
      setInfo(answer);
      setState("available");
    } else if (manual) {
      setInfo(answer);
      setState("uptodate");
      clearUpToDateLater();
    }
  };

  const installUpdate = async () => {
    installGeneration += 1;
    setProgress(undefined);
    setState("installing");
    try {
      await deps.backend.install(info()?.version ?? "");
    } catch (error) {
      setErrorClass(installErrorClass(commandErrorText(error)));
      setState("error");
    }
  };

  const lookIfDue = () => {
    if (isCheckDue(readUpdatePrefs(), Date.now())) void checkForUpdates(false);
  };

  return {
    state,
    info,
    failure,
    progress,
    errorClass,
    auto,
    setAuto: (value) => {
      writeStored(STORAGE_KEYS.updateAuto, value ? "1" : "0");
      setAutoSignal(value);
    },
    checkForUpdates,
    installUpdate,
    skipVersion: () => {
      writeStored(STORAGE_KEYS.updateSkip, info()?.version ?? null);
      setState(undefined);
    },
    dismiss: () => setState(undefined),
    canDownload: deps.downloadPage !== undefined,
    openDownloadPage: () => {
      if (deps.downloadPage !== undefined) deps.openUrl(deps.downloadPage);
    },
    start: () => {
      const first = setTimeout(lookIfDue, FIRST_LOOK_MS);
      const hourly = setInterval(lookIfDue, LOOK_EVERY_MS);
      let ended = false;
      let unlisten: Unlisten | undefined;
      deps.backend
        .onProgress(({ downloaded, total }) => {
          setProgress(total ? Math.min(downloaded / total, 1) : undefined);
        })
        .then(
          (end) => {
            if (ended) end();
            else unlisten = end;
          },
          () => undefined,
        );
      return () => {
        ended = true;
        clearTimeout(first);
        clearInterval(hourly);
        if (clearTimer !== undefined) clearTimeout(clearTimer);
        clearTimer = undefined;
        unlisten?.();
      };
    },
  };
}
