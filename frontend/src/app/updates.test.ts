// The update controller with fake timers and a scripted backend: when checks run, what the
// notice state becomes, and how install errors are classed.
import { createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { UpdateBackend, UpdateInfo, UpdateProgress } from "./updateBackend";
import {
  CHECK_DUE_MS,
  createUpdateController,
  FIRST_LOOK_MS,
  installErrorClass,
  isCheckDue,
  LOOK_EVERY_MS,
  type UpdateController,
  UP_TO_DATE_CLEAR_MS,
} from "./updates";
import { deferred } from "../testing/fakeBridge";

const newer = (version = "1.0.16"): UpdateInfo => ({
  available: true,
  currentVersion: "1.0.15",
  version,
  notes: "Notes",
  date: "2026-03-09",
});
const latest: UpdateInfo = { available: false, currentVersion: "1.0.15", version: null, notes: null, date: null };

class ScriptedBackend implements UpdateBackend {
  checks = 0;
  installs: string[] = [];
  checkAnswer: () => Promise<UpdateInfo> = () => Promise.resolve(newer());
  installAnswer: () => Promise<void> = () => new Promise(() => undefined);
  progress?: (progress: UpdateProgress) => void;

  check() {
    this.checks += 1;
    return this.checkAnswer();
  }
  install(version: string) {
    this.installs.push(version);
    return this.installAnswer();
  }
  onProgress(handler: (progress: UpdateProgress) => void) {
    this.progress = handler;
    return Promise.resolve(() => {
      this.progress = undefined;
    });
  }
}

describe("update checks", () => {
  let backend: ScriptedBackend;
  let updates: UpdateController;
  let dispose: () => void;
  let configured: boolean;

  const mount = () => {
    createRoot((end) => {
      updates = createUpdateController({
        backend,
        openUrl: () => undefined,
        configured: () => configured,
        downloadPage: "https://x.invalid/",
      });
      const stop = updates.start();
      dispose = () => {
        stop();
        end();
      };
    });
  };
  const settle = () => vi.advanceTimersByTimeAsync(0);

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-06-01T12:00:00Z"));
    localStorage.clear();
    backend = new ScriptedBackend();
    configured = true;
  });
  afterEach(() => {
    dispose();
    vi.useRealTimers();
  });

  it("looks first 8 s after start on a first run, and stores the time before the answer", async () => {
    const answer = deferred<UpdateInfo>();
    backend.checkAnswer = () => answer.promise;
    mount();
    await vi.advanceTimersByTimeAsync(FIRST_LOOK_MS - 1);
    expect(backend.checks).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(backend.checks).toBe(1);
    expect(localStorage.getItem("quelt-qc-update-last")).toBe(String(Date.now()));
    answer.resolve(newer());
    await settle();
    expect(updates.state()).toBe("available");
    // Within a day the hourly look does not check again.
    await vi.advanceTimersByTimeAsync(LOOK_EVERY_MS * 3);
    expect(backend.checks).toBe(1);
  });

  it("checks at the next hourly look when the clock went back", async () => {
    localStorage.setItem("quelt-qc-update-last", String(Date.now() - 60_000));
    mount();
    await vi.advanceTimersByTimeAsync(FIRST_LOOK_MS);
    expect(backend.checks).toBe(0);
    vi.setSystemTime(Date.now() - CHECK_DUE_MS);
    await vi.advanceTimersByTimeAsync(LOOK_EVERY_MS);
    expect(backend.checks).toBe(1);
  });

  it("never checks by itself in manual mode, but the menu still does", async () => {
    localStorage.setItem("quelt-qc-update-auto", "0");
    mount();
    await vi.advanceTimersByTimeAsync(LOOK_EVERY_MS * 30);
    expect(backend.checks).toBe(0);
    await updates.checkForUpdates(true);
    expect(backend.checks).toBe(1);
    expect(updates.state()).toBe("available");
  });

  it("never checks in a build that does not update itself; asked, it says that updates come with the package until dismissed", async () => {
    configured = false;
    mount();
    await vi.advanceTimersByTimeAsync(LOOK_EVERY_MS * 30);
    expect(updates.state()).toBeUndefined();
    await updates.checkForUpdates(true);
    expect(backend.checks).toBe(0);
    await vi.advanceTimersByTimeAsync(UP_TO_DATE_CLEAR_MS);
    expect(updates.state()).toBe("packaged");
    updates.dismiss();
    expect(updates.state()).toBeUndefined();
  });

  it("keeps the backend's reason of a failed check for the notice", async () => {
    localStorage.setItem("quelt-qc-update-auto", "0");
    mount();
    backend.checkAnswer = () => Promise.reject("Could not resolve host: updates.quelt.example");
    await updates.checkForUpdates(true);
    expect(updates.state()).toBe("unreachable");
    expect(updates.failure()).toBe("Could not resolve host: updates.quelt.example");
  });

  it("stays silent about a skipped version unless asked", async () => {
    localStorage.setItem("quelt-qc-update-skip", "1.0.16");
    mount();
    await vi.advanceTimersByTimeAsync(FIRST_LOOK_MS);
    expect(backend.checks).toBe(1);
    expect(updates.state()).toBeUndefined();
    await updates.checkForUpdates(true);
    expect(updates.state()).toBe("available");
    expect(updates.info()?.version).toBe("1.0.16");
  });

  it("skipping stores the version and clears the notice", async () => {
    mount();
    await updates.checkForUpdates(true);
    updates.skipVersion();
    expect(localStorage.getItem("quelt-qc-update-skip")).toBe("1.0.16");
    expect(updates.state()).toBeUndefined();
  });

  it("an error notice blocks automatic checks until it is closed", async () => {
    backend.installAnswer = () => Promise.reject("Download request failed with status: 500");
    mount();
    await updates.checkForUpdates(true);
    await updates.installUpdate();
    expect(updates.state()).toBe("error");
    vi.setSystemTime(Date.now() + CHECK_DUE_MS);
    await vi.advanceTimersByTimeAsync(LOOK_EVERY_MS);
    expect(backend.checks).toBe(1);
    updates.dismiss();
    vi.setSystemTime(Date.now() + CHECK_DUE_MS);
    await vi.advanceTimersByTimeAsync(LOOK_EVERY_MS);
    expect(backend.checks).toBe(2);
  });

  it("shows up-to-date after a manual check and clears it after 6 s", async () => {
    backend.checkAnswer = () => Promise.resolve(latest);
    mount();
    await updates.checkForUpdates(true);
    expect(updates.state()).toBe("uptodate");
    await vi.advanceTimersByTimeAsync(5_999);
    expect(updates.state()).toBe("uptodate");
    await vi.advanceTimersByTimeAsync(1);
    expect(updates.state()).toBeUndefined();
  });

  it("a failed manual check is unreachable; a failed automatic one shows nothing", async () => {
    backend.checkAnswer = () => Promise.reject("offline");
    mount();
    await vi.advanceTimersByTimeAsync(FIRST_LOOK_MS);
    expect(backend.checks).toBe(1);
    expect(updates.state()).toBeUndefined();
    await updates.checkForUpdates(true);
    expect(updates.state()).toBe("unreachable");
  });

  it.each([
    { name: "a newer version", answer: () => Promise.resolve(newer()), state: "available" },
    { name: "the latest version", answer: () => Promise.resolve(latest), state: "uptodate" },
    { name: "a failure", answer: () => Promise.reject("offline"), state: "unreachable" },
  ])("a manual check while the automatic one is under way shows its answer, $name, asking once", async ({ answer, state }) => {
    const automatic = deferred<UpdateInfo>();
    backend.checkAnswer = () => automatic.promise;
    mount();
    await vi.advanceTimersByTimeAsync(FIRST_LOOK_MS);
    expect(backend.checks).toBe(1);
    const clicked = updates.checkForUpdates(true);
    answer().then(automatic.resolve, automatic.reject);
    await clicked;
    expect(backend.checks).toBe(1);
    expect(updates.state()).toBe(state);
    // The next click asks again.
    backend.checkAnswer = () => Promise.resolve(latest);
    await updates.checkForUpdates(true);
    expect(backend.checks).toBe(2);
  });

  it("drops a check that answers after an install started", async () => {
    mount();
    await updates.checkForUpdates(true);
    const answer = deferred<UpdateInfo>();
    backend.checkAnswer = () => answer.promise;
    updates.dismiss();
    const checking = updates.checkForUpdates(true);
    // The notice went away with the manual check; the install of the known info starts.
    void updates.installUpdate();
    expect(backend.installs).toEqual(["1.0.16"]);
    answer.resolve(latest);
    await checking;
    expect(updates.state()).toBe("installing");
  });

  it("progress follows the announced total, capped at 1, and is unknown without one", async () => {
    mount();
    await settle();
    await updates.checkForUpdates(true);
    void updates.installUpdate();
    expect(updates.progress()).toBeUndefined();
    backend.progress?.({ downloaded: 50, total: 200 });
    expect(updates.progress()).toBe(0.25);
    backend.progress?.({ downloaded: 300, total: 200 });
    expect(updates.progress()).toBe(1);
    backend.progress?.({ downloaded: 400, total: null });
    expect(updates.progress()).toBeUndefined();
  });

  it("stops looking once unmounted", async () => {
    mount();
    dispose();
    dispose = () => undefined;
    await vi.advanceTimersByTimeAsync(LOOK_EVERY_MS * 48);
    expect(backend.checks).toBe(0);
  });
});

describe("isCheckDue", () => {
  const now = 10 * CHECK_DUE_MS;
  it.each([
    [{ auto: true, lastCheck: 0, skip: undefined }, true],
    [{ auto: true, lastCheck: now - CHECK_DUE_MS, skip: undefined }, true],
    [{ auto: true, lastCheck: now - CHECK_DUE_MS + 1, skip: undefined }, false],
    [{ auto: true, lastCheck: now + 1, skip: undefined }, true],
    [{ auto: false, lastCheck: 0, skip: undefined }, false],
  ])("%o → %s", (prefs, due) => expect(isCheckDue(prefs, now)).toBe(due));
});

describe("installErrorClass", () => {
  it.each([
    ["update:busy", "busy"],
    ["install the update: create /usr/.bin.update-1: Read-only file system (os error 30)", "readonly"],
    ["READ-ONLY FILE SYSTEM", "readonly"],
    ["install the update: create /opt/.quelt.update-1: Permission denied (os error 13)", "readonly"],
    ["update:none-pending", "generic"],
    ["update:installing", "generic"],
    ["Download request failed with status: 404", "generic"],
    ["os error 300", "generic"],
  ])("%s → %s", (error, kind) => expect(installErrorClass(error)).toBe(kind));
});
