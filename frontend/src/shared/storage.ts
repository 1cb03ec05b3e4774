// Guarded access to the web view's local storage. Storage may be missing or refuse a write
// (private mode, quota); callers then simply get their defaults, and nothing is reported.

export const STORAGE_KEYS = {
  lang: "quelt-qc-lang",
  theme: "quelt-qc-theme",
  bgStrength: "quelt-qc-bg-strength",
  updateAuto: "quelt-qc-update-auto",
  updateLast: "quelt-qc-update-last",
  updateSkip: "quelt-qc-update-skip",
  tour: "quelt-qc-tour",
  series: "quelt-qc-series-v2",
  seriesV1: "quelt-qc-series-v1",
  chooserFolder: "quelt-qc-chooser-folder",
} as const;

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

export function readStored(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Writes `value`, or removes the key when `value` is null. */
export function writeStored(key: string, value: string | null): void {
  try {
    const store = storage();
    if (value === null) store?.removeItem(key);
    else store?.setItem(key, value);
  } catch {
    // A refused write keeps the choice for this run only.
  }
}

/**
 * The stored text, or null when the key is absent. Throws when storage cannot be read at all,
 * for data that must never be taken for absent (and then overwritten) when it is only unreadable.
 */
export function readStoredStrictly(key: string): string | null {
  const store = globalThis.localStorage;
  if (!store) throw new Error("local storage is unavailable");
  return store.getItem(key);
}

/** Writes `value`; false when storage is missing or refuses the write. */
export function tryWriteStored(key: string, value: string): boolean {
  try {
    const store = storage();
    if (!store) return false;
    store.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}
