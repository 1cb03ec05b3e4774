// The user's background picture: kept by the backend, shown through a page-local object URL,
// with a veil of the page colour whose strength the user picks.
import { createSignal, getOwner, onCleanup, type Accessor } from "solid-js";

import type { BackgroundBackend } from "./backgroundBackend";
import type { OpenDialogOptions } from "../bridge";
import type { TranslationKey } from "../i18n/en";
import { commandErrorText } from "../shared/errors";
import { readStored, STORAGE_KEYS, writeStored } from "../shared/storage";

export type Strength = "soft" | "balanced" | "vivid";

export const BACKGROUND_EXTENSIONS = ["png", "jpg", "jpeg", "heic", "heif", "webp"];

const VEIL: Record<Strength, { dark: number; light: number }> = {
  soft: { dark: 0.8, light: 0.82 },
  balanced: { dark: 0.64, light: 0.66 },
  vivid: { dark: 0.44, light: 0.46 },
};
const SOLID_VEIL = 0.9;

export function scrimOpacity(strength: Strength, dark: boolean, solidVeil: boolean): number {
  const value = dark ? VEIL[strength].dark : VEIL[strength].light;
  return solidVeil ? Math.max(value, SOLID_VEIL) : value;
}

export function readStrength(): Strength {
  const stored = readStored(STORAGE_KEYS.bgStrength);
  return stored === "soft" || stored === "vivid" ? stored : "balanced";
}

const ERROR_KEYS: [string, TranslationKey][] = [
  ["BG_UNSUPPORTED", "bg.err.unsupported"],
  ["BG_TOO_LARGE", "bg.err.tooLarge"],
  ["BG_TOO_MANY_PIXELS", "bg.err.tooManyPixels"],
  ["BG_UNREADABLE", "bg.err.unreadable"],
];

export function backgroundErrorKey(error: unknown): TranslationKey {
  const text = commandErrorText(error);
  return ERROR_KEYS.find(([prefix]) => text.startsWith(prefix))?.[1] ?? "bg.err.generic";
}

export interface BackgroundDeps {
  backend: BackgroundBackend;
  openDialog(options: OpenDialogOptions): Promise<string | string[] | null>;
  /** The dialog filter's label, read when the dialog opens so it follows the language. */
  filterLabel(): string;
  createObjectURL?(blob: Blob): string;
  revokeObjectURL?(url: string): void;
}

export interface BackgroundController {
  url: Accessor<string | undefined>;
  strength: Accessor<Strength>;
  busy: Accessor<boolean>;
  errKey: Accessor<TranslationKey | undefined>;
  reload(): Promise<void>;
  choose(): Promise<void>;
  reset(): Promise<void>;
  setStrength(strength: Strength): void;
  onImageError(): void;
  dispose(): void;
}

export function createBackgroundController(deps: BackgroundDeps): BackgroundController {
  const createUrl = deps.createObjectURL ?? ((blob: Blob) => URL.createObjectURL(blob));
  const revokeUrl = deps.revokeObjectURL ?? ((url: string) => URL.revokeObjectURL(url));
  const [url, setUrlSignal] = createSignal<string>();
  const [strength, setStrengthSignal] = createSignal<Strength>(readStrength());
  const [busy, setBusy] = createSignal(false);
  const [errKey, setErrKey] = createSignal<TranslationKey>();

  // Every replaced or cleared URL is released, so pictures do not pile up in memory.
  const setUrl = (next: string | undefined) => {
    const previous = url();
    setUrlSignal(next);
    if (previous !== undefined && previous !== next) revokeUrl(previous);
  };

  const reload = async () => {
    let bytes: ArrayBuffer;
    try {
      bytes = await deps.backend.backgroundGet();
    } catch {
      setUrl(undefined);
      return;
    }
    setUrl(bytes.byteLength === 0 ? undefined : createUrl(new Blob([bytes], { type: "image/jpeg" })));
  };

  const choose = async () => {
    if (busy()) return;
    setErrKey(undefined);
    let chosen: string | string[] | null;
    try {
      chosen = await deps.openDialog({
        filters: [{ name: deps.filterLabel(), extensions: BACKGROUND_EXTENSIONS }],
      });
    } catch {
      return;
    }
    if (typeof chosen !== "string") return;
    setBusy(true);
    try {
      await deps.backend.backgroundSet(chosen);
      await reload();
    } catch (error) {
      setErrKey(backgroundErrorKey(error));
    } finally {
      setBusy(false);
    }
  };

  const reset = async () => {
    if (busy()) return;
    setErrKey(undefined);
    setBusy(true);
    try {
      await deps.backend.backgroundClear();
      setUrl(undefined);
    } catch (error) {
      setErrKey(backgroundErrorKey(error));
    } finally {
      setBusy(false);
    }
  };

  const controller: BackgroundController = {
    url,
    strength,
    busy,
    errKey,
    reload,
    choose,
    reset,
    setStrength(next) {
      setStrengthSignal(next);
      writeStored(STORAGE_KEYS.bgStrength, next === "balanced" ? null : next);
    },
    onImageError: () => setUrl(undefined),
    dispose: () => setUrl(undefined),
  };
  if (getOwner()) onCleanup(controller.dispose);
  return controller;
}
