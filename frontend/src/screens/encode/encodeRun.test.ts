import { createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { EncodeBackend, EncodeLogEvent, EncodeProgressEvent, EncodeReport, EncodeRunArgs } from "./encodeBackend";
import { createEncodeRun, isCancelledText, newRunId, STALL_MS, type EncodeRunModel } from "./encodeRun";
import { deferred, type Deferred } from "../../testing/fakeBridge";

/** A backend whose run answers when the test says, with its event handlers at hand. */
class ScriptedBackend implements EncodeBackend {
  progress = new Set<(event: EncodeProgressEvent) => void>();
  log = new Set<(event: EncodeLogEvent) => void>();
  runs: EncodeRunArgs[] = [];
  answer: Deferred<EncodeReport> = deferred();
  cancels = 0;
  cancelFailure: unknown = null;

  devices = () => Promise.resolve([{ uid: "null-7.1.4", name: "Null", out_channels: 12 }]);
  run = (args: EncodeRunArgs) => {
    this.runs.push(args);
    return this.answer.promise;
  };
  cancel = () => {
    this.cancels += 1;
    return this.cancelFailure === null ? Promise.resolve(true) : Promise.reject(this.cancelFailure);
  };
  onProgress = (handler: (event: EncodeProgressEvent) => void) => {
    this.progress.add(handler);
    return Promise.resolve(() => void this.progress.delete(handler));
  };
  onLog = (handler: (event: EncodeLogEvent) => void) => {
    this.log.add(handler);
    return Promise.resolve(() => void this.log.delete(handler));
  };
  emitProgress(run_id: string, done: number | null, total: number | null) {
    for (const handler of this.progress) handler({ run_id, done_seconds: done, total_seconds: total });
  }
  emitLog(run_id: string, line: string) {
    for (const handler of this.log) handler({ run_id, line });
  }
}

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

describe("encode run model", () => {
  let backend: ScriptedBackend;
  let model: EncodeRunModel;
  let dispose: () => void;

  beforeEach(() => {
    vi.useFakeTimers();
    backend = new ScriptedBackend();
    createRoot((d) => {
      dispose = d;
      model = createEncodeRun(backend);
    });
  });
  afterEach(() => {
    model.dispose();
    dispose();
    vi.useRealTimers();
  });

  const begin = async () => {
    const done = model.start("/m/master.wav", "/m/enc.mp4", "null-7.1.4");
    await flush();
    return { done, id: backend.runs[0]?.runId ?? "" };
  };

  it("makes run ids from the time in base 36 and one counter", () => {
    const first = newRunId(36 ** 3);
    const second = newRunId(36 ** 3);
    expect(first).toMatch(/^enc-1000-\d+$/);
    expect(Number(second.split("-")[2])).toBe(Number(first.split("-")[2]) + 1);
  });

  it("counts only events of its own run while it runs, and the stall notice only after progress", async () => {
    const { done, id } = await begin();
    expect(model.phase()).toBe("preparing");
    expect(backend.runs[0]).toMatchObject({ adm: "/m/master.wav", encoded: "/m/enc.mp4", device: "null-7.1.4" });

    backend.emitProgress("enc-other-9", 50, 100);
    backend.emitLog("enc-other-9", "not ours");
    expect(model.progress()).toBeNull();
    expect(model.logs()).toEqual([]);

    vi.advanceTimersByTime(STALL_MS + 1);
    expect(model.stalled()).toBe(false); // no progress yet, no notice

    backend.emitProgress(id, 10, 100);
    backend.emitLog(id, "playtap: first");
    backend.emitLog(id, "playtap: second");
    expect(model.phase()).toBe("capturing");
    expect(model.progress()).toEqual({ done: 10, total: 100 });
    expect(model.logs()).toEqual(["playtap: first", "playtap: second"]);

    vi.advanceTimersByTime(STALL_MS - 1);
    expect(model.stalled()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(model.stalled()).toBe(true);
    backend.emitProgress(id, 11, 100);
    expect(model.stalled()).toBe(false);

    backend.answer.resolve({ channels: [] } as unknown as EncodeReport);
    await done;
    expect(model.phase()).toBe("done");
    expect(model.report()).not.toBeNull();
    // The run's subscriptions are closed: later events reach nobody.
    expect(backend.progress.size + backend.log.size).toBe(0);
  });

  it("reads a failure with the word cancelled as a stop, anything else as an error", async () => {
    const cases: [unknown, string, string | null][] = [
      ["capture cancelled", "cancelled", null],
      ["capture cancelled before it started", "cancelled", null],
      ["Capture CANCELLED.", "cancelled", null],
      ["uncancelled business", "error", "uncancelled business"],
      [new Error("quelt-playtap exited 3: device not found"), "error", "quelt-playtap exited 3: device not found"],
      [{ kind: "odd" }, "error", '{"kind":"odd"}'],
    ];
    for (const [failure, phase, error] of cases) {
      backend.runs = [];
      backend.answer = deferred();
      const { done } = await begin();
      backend.answer.reject(failure);
      await done;
      expect([model.phase(), model.error()]).toEqual([phase, error]);
    }
    expect(isCancelledText("cancelled")).toBe(true);
  });

  it("Stop cancels the run, and a failed cancel becomes the error", async () => {
    const { done } = await begin();
    await model.stop();
    expect(backend.cancels).toBe(1);
    backend.cancelFailure = "internal error: gone";
    await model.stop();
    expect([model.phase(), model.error()]).toEqual(["error", "internal error: gone"]);
    backend.answer.reject("capture cancelled");
    await done;
  });

  it("after dispose, drops the answer and closes what it still listens to", async () => {
    const { done, id } = await begin();
    model.dispose();
    backend.emitProgress(id, 1, 2);
    backend.answer.resolve({ channels: [] } as unknown as EncodeReport);
    await done;
    expect(model.phase()).toBe("preparing");
    expect(model.report()).toBeNull();
    expect(backend.progress.size + backend.log.size).toBe(0);
  });
});
