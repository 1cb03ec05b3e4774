// The update commands and their progress event, for the shell's update notices.
import { commandCaller, isRecord, unexpectedAnswer } from "../backend";
import type { Bridge, Unlisten } from "../bridge";

/** The `update_check` answer. */
export interface UpdateInfo {
  available: boolean;
  currentVersion: string;
  version: string | null;
  notes: string | null;
  date: string | null;
}

/** One "update-progress" event: bytes so far and the announced length, when there is one. */
export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}

export interface UpdateBackend {
  check(): Promise<UpdateInfo>;
  /** Answers only with an error: on success the application restarts. */
  install(version: string): Promise<void>;
  onProgress(handler: (progress: UpdateProgress) => void): Promise<Unlisten>;
}

const textOrNull = (value: unknown): string | null => (typeof value === "string" ? value : null);

export function asUpdateInfo(value: unknown): UpdateInfo {
  if (!isRecord(value) || typeof value.available !== "boolean" || typeof value.currentVersion !== "string") {
    unexpectedAnswer("update_check", "not an update info");
  }
  return {
    available: value.available,
    currentVersion: value.currentVersion,
    version: textOrNull(value.version),
    notes: textOrNull(value.notes),
    date: textOrNull(value.date),
  };
}

export function asUpdateProgress(value: unknown): UpdateProgress | undefined {
  if (!isRecord(value) || typeof value.downloaded !== "number") return undefined;
  return { downloaded: value.downloaded, total: typeof value.total === "number" ? value.total : null };
}

export function updateBackendOver(bridge: Bridge): UpdateBackend {
  const call = commandCaller(bridge);
  return {
    check: async () => asUpdateInfo(await call("update_check")),
    install: async (version) => {
      await call("update_install", { version });
    },
    onProgress: (handler) =>
      bridge.listen("update-progress", (payload) => {
        const progress = asUpdateProgress(payload);
        if (progress) handler(progress);
      }),
  };
}
