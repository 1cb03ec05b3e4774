import { createRoot } from "solid-js";
import { beforeEach, describe, expect, it } from "vitest";

import { backgroundErrorKey, createBackgroundController, readStrength, scrimOpacity, type Strength } from "./background";
import type { BackgroundBackend } from "./backgroundBackend";
import { deferred } from "../testing/fakeBridge";

// The first bytes of a JPEG file: enough for an object URL.
const TINY_JPEG = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0xff, 0xd9]).buffer;

function setup(backend: Partial<BackgroundBackend>, dialogAnswer: string | null = "/pics/new.png") {
  let next = 0;
  const revoked: string[] = [];
  const created: Blob[] = [];
  const controller = createRoot(() =>
    createBackgroundController({
      backend: {
        backgroundGet: () => Promise.resolve(TINY_JPEG),
        backgroundSet: () => Promise.resolve(),
        backgroundClear: () => Promise.resolve(),
        ...backend,
      },
      openDialog: () => Promise.resolve(dialogAnswer),
      filterLabel: () => "Images",
      createObjectURL: (blob) => {
        created.push(blob);
        next += 1;
        return `blob:bg-${next}`;
      },
      revokeObjectURL: (url) => revoked.push(url),
    }),
  );
  return { controller, revoked, created };
}

describe("scrimOpacity", () => {
  it.each([
    { strength: "soft", dark: true, solid: false, opacity: 0.8 },
    { strength: "soft", dark: false, solid: false, opacity: 0.82 },
    { strength: "balanced", dark: true, solid: false, opacity: 0.64 },
    { strength: "balanced", dark: false, solid: false, opacity: 0.66 },
    { strength: "vivid", dark: true, solid: false, opacity: 0.44 },
    { strength: "vivid", dark: false, solid: false, opacity: 0.46 },
    { strength: "vivid", dark: true, solid: true, opacity: 0.9 },
    { strength: "soft", dark: false, solid: true, opacity: 0.9 },
  ] as { strength: Strength; dark: boolean; solid: boolean; opacity: number }[])(
    "$strength, dark $dark, solid veil $solid: $opacity",
    ({ strength, dark, solid, opacity }) => {
      expect(scrimOpacity(strength, dark, solid)).toBe(opacity);
    },
  );
});

describe("backgroundErrorKey", () => {
  it.each([
    { error: "BG_UNSUPPORTED: .gif", key: "bg.err.unsupported" },
    { error: "BG_TOO_LARGE: 94371840 bytes", key: "bg.err.tooLarge" },
    { error: "BG_TOO_MANY_PIXELS: 20000x10000", key: "bg.err.tooManyPixels" },
    { error: "BG_UNREADABLE: not a file", key: "bg.err.unreadable" },
    { error: "BG_CONVERT_FAILED: timed out", key: "bg.err.generic" },
    { error: "Failed to fetch", key: "bg.err.generic" },
    { error: { kind: "io" }, key: "bg.err.generic" },
  ])("$error gives $key", ({ error, key }) => {
    expect(backgroundErrorKey(error)).toBe(key);
  });
});

describe("background strength", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    { stored: "soft", strength: "soft" },
    { stored: "vivid", strength: "vivid" },
    { stored: "balanced", strength: "balanced" },
    { stored: "loud", strength: "balanced" },
    { stored: null, strength: "balanced" },
  ])("stored $stored reads $strength", ({ stored, strength }) => {
    if (stored !== null) localStorage.setItem("quelt-qc-bg-strength", stored);
    expect(readStrength()).toBe(strength);
  });

  it("Balanced removes the stored key; the others store themselves", () => {
    const { controller } = setup({});
    controller.setStrength("vivid");
    expect(localStorage.getItem("quelt-qc-bg-strength")).toBe("vivid");
    controller.setStrength("balanced");
    expect(localStorage.getItem("quelt-qc-bg-strength")).toBeNull();
  });
});

describe("BackgroundController", () => {
  it("reload turns bytes into a JPEG URL and releases the URL it replaces", async () => {
    const { controller, revoked, created } = setup({});
    await controller.reload();
    expect(controller.url()).toBe("blob:bg-1");
    expect(created[0]?.type).toBe("image/jpeg");
    await controller.reload();
    expect(controller.url()).toBe("blob:bg-2");
    expect(revoked).toEqual(["blob:bg-1"]);
    controller.dispose();
    expect(revoked).toEqual(["blob:bg-1", "blob:bg-2"]);
  });

  it.each([
    { name: "an empty answer", get: () => Promise.resolve(new ArrayBuffer(0)) },
    { name: "a failed call", get: () => Promise.reject("no data folder") },
  ])("$name means no picture", async ({ get }) => {
    const { controller } = setup({ backgroundGet: get });
    await controller.reload();
    expect(controller.url()).toBeUndefined();
  });

  it("a refused picture sets the error key and keeps the current picture", async () => {
    const { controller } = setup({ backgroundSet: () => Promise.reject("BG_TOO_LARGE: 94371840 bytes") });
    await controller.reload();
    await controller.choose();
    expect(controller.errKey()).toBe("bg.err.tooLarge");
    expect(controller.url()).toBe("blob:bg-1");
    expect(controller.busy()).toBe(false);
  });

  it("a cancelled dialog changes nothing", async () => {
    const calls: string[] = [];
    const { controller } = setup({ backgroundSet: (path) => (calls.push(path), Promise.resolve()) }, null);
    await controller.choose();
    expect(calls).toEqual([]);
    expect(controller.busy()).toBe(false);
  });

  it("choose and reset are ignored while one is under way", async () => {
    const pending = deferred<void>();
    let sets = 0;
    let clears = 0;
    const { controller } = setup({
      backgroundSet: () => ((sets += 1), pending.promise),
      backgroundClear: () => ((clears += 1), Promise.resolve()),
    });
    const first = controller.choose();
    await Promise.resolve();
    await Promise.resolve();
    expect(controller.busy()).toBe(true);
    await controller.choose();
    await controller.reset();
    pending.resolve();
    await first;
    expect([sets, clears]).toEqual([1, 0]);
  });

  it("reset clears the picture; a failed reset keeps it", async () => {
    const ok = setup({});
    await ok.controller.reload();
    await ok.controller.reset();
    expect(ok.controller.url()).toBeUndefined();
    expect(ok.revoked).toEqual(["blob:bg-1"]);

    const failing = setup({ backgroundClear: () => Promise.reject("BG_IO: permission denied") });
    await failing.controller.reload();
    await failing.controller.reset();
    expect(failing.controller.url()).toBe("blob:bg-1");
    expect(failing.controller.errKey()).toBe("bg.err.generic");
  });

  it("a picture that fails to load is dropped from the page", async () => {
    const { controller } = setup({});
    await controller.reload();
    controller.onImageError();
    expect(controller.url()).toBeUndefined();
  });
});
