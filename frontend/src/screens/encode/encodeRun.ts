// The Encode screen's run model: the endpoints, one run at a time tied to its run id, its
// progress, the helper's lines, the stall notice, and the report or the reason it ended.
import { createSignal, type Accessor } from "solid-js";

import type { EncodeBackend, EncodeDevice, EncodeLogEvent, EncodeProgressEvent, EncodeReport } from "./encodeBackend";
import type { Unlisten } from "../../bridge";
import { commandErrorText } from "../../shared/errors";

export type EncodePhase = "idle" | "preparing" | "capturing" | "done" | "cancelled" | "error";

export interface EncodeProgress {
  done: number | null;
  total: number | null;
}

/** How long without a progress event before the stall notice shows. */
export const STALL_MS = 30_000;

let runCounter = 0;

/** "enc-" + the time in base 36 + "-" + a counter shared by every run of the page. */
export function newRunId(now: number = Date.now()): string {
  runCounter += 1;
  return `enc-${now.toString(36)}-${runCounter}`;
}

/** Whether a failure text says the run was stopped: the whole word "cancelled", any case. */
export function isCancelledText(text: string): boolean {
  return /\bcancelled\b/i.test(text);
}

export interface EncodeRunModel {
  phase: Accessor<EncodePhase>;
  devices: Accessor<EncodeDevice[]>;
  deviceError: Accessor<string | null>;
  progress: Accessor<EncodeProgress | null>;
  stalled: Accessor<boolean>;
  error: Accessor<string | null>;
  report: Accessor<EncodeReport | null>;
  logs: Accessor<string[]>;
  running: Accessor<boolean>;
  loadDevices(): Promise<void>;
  start(adm: string, encoded: string, device: string): Promise<void>;
  stop(): Promise<void>;
  dispose(): void;
}

export function createEncodeRun(backend: EncodeBackend): EncodeRunModel {
  const [phase, setPhase] = createSignal<EncodePhase>("idle");
  const [devices, setDevices] = createSignal<EncodeDevice[]>([]);
  const [deviceError, setDeviceError] = createSignal<string | null>(null);
  const [progress, setProgress] = createSignal<EncodeProgress | null>(null);
  const [stalled, setStalled] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  const [report, setReport] = createSignal<EncodeReport | null>(null);
  const [logs, setLogs] = createSignal<string[]>([]);
  let runId: string | null = null;
  let disposed = false;
  let stallTimer: ReturnType<typeof setTimeout> | undefined;
  const open = new Set<Unlisten>();

  const running = () => phase() === "preparing" || phase() === "capturing";

  const clearStall = () => {
    if (stallTimer !== undefined) clearTimeout(stallTimer);
    stallTimer = undefined;
    setStalled(false);
  };
  const armStall = () => {
    if (stallTimer !== undefined) clearTimeout(stallTimer);
    stallTimer = setTimeout(() => {
      stallTimer = undefined;
      setStalled(true);
    }, STALL_MS);
  };

  const loadDevices = async () => {
    setDeviceError(null);
    try {
      const list = await backend.devices();
      if (!disposed) setDevices(list);
    } catch (failure) {
      if (disposed) return;
      setDevices([]);
      setDeviceError(commandErrorText(failure));
    }
  };

  const start = async (adm: string, encoded: string, device: string) => {
    if (disposed) return;
    const id = newRunId();
    runId = id;
    setError(null);
    setReport(null);
    setProgress(null);
    clearStall();
    setLogs([]);
    setPhase("preparing");

    const current = () => !disposed && runId === id;
    const subscriptions: Unlisten[] = [];
    const keep = (unlisten: Unlisten) => {
      if (!current()) {
        unlisten();
        return;
      }
      subscriptions.push(unlisten);
      open.add(unlisten);
    };
    const counts = (eventRunId: string) => current() && eventRunId === id && running();
    // Event callbacks: they read and set the signals when an event comes.
    const progressHandler = (event: EncodeProgressEvent) => {
      if (!counts(event.run_id)) return;
      setPhase("capturing");
      setProgress({ done: event.done_seconds, total: event.total_seconds });
      setStalled(false);
      armStall();
    };
    const logHandler = (event: EncodeLogEvent) => {
      if (!counts(event.run_id)) return;
      setLogs((lines) => [...lines, event.line]);
    };

    try {
      const [progressOff, logOff] = await Promise.all([backend.onProgress(progressHandler), backend.onLog(logHandler)]);
      keep(progressOff);
      keep(logOff);
      if (!current()) return;
      try {
        const answer = await backend.run({ adm, encoded, device, runId: id });
        if (current()) {
          setReport(answer);
          setPhase("done");
        }
      } catch (failure) {
        if (current()) {
          const text = commandErrorText(failure);
          if (isCancelledText(text)) {
            setPhase("cancelled");
          } else {
            setError(text);
            setPhase("error");
          }
        }
      }
    } finally {
      if (runId === id) clearStall();
      for (const unlisten of subscriptions) {
        if (open.delete(unlisten)) unlisten();
      }
    }
  };

  const stop = async () => {
    if (disposed) return;
    clearStall();
    const id = runId;
    try {
      await backend.cancel();
    } catch (failure) {
      if (!disposed && runId === id) {
        setError(commandErrorText(failure));
        setPhase("error");
      }
    }
  };

  const dispose = () => {
    disposed = true;
    if (stallTimer !== undefined) clearTimeout(stallTimer);
    stallTimer = undefined;
    for (const unlisten of open) unlisten();
    open.clear();
  };

  return {
    phase,
    devices,
    deviceError,
    progress,
    stalled,
    error,
    report,
    logs,
    running,
    loadDevices,
    start,
    stop,
    dispose,
  };
}
