// Light and dark theme: the user's choice, else the system's preference, watched live.
import { createSignal, getOwner, onCleanup, type Accessor } from "solid-js";

import { readStored, STORAGE_KEYS, writeStored } from "../shared/storage";

export type ThemeChoice = "light" | "dark" | null;

type MatchMedia = (query: string) => MediaQueryList;

export interface ThemeController {
  choice: Accessor<ThemeChoice>;
  isDark: Accessor<boolean>;
  /** The system asks for more contrast or less transparency. */
  wantsSolidVeil: Accessor<boolean>;
  setChoice(choice: ThemeChoice): void;
  toggle(): void;
  /** Applies a stored "light" or "dark"; called when the shell is mounted. */
  loadStored(): void;
}

function watch(matchMedia: MatchMedia | undefined, query: string): Accessor<boolean> {
  const list = matchMedia?.(query);
  const [matches, setMatches] = createSignal(list?.matches ?? false);
  if (list) {
    const onChange = (event: MediaQueryListEvent) => setMatches(event.matches);
    list.addEventListener("change", onChange);
    if (getOwner()) onCleanup(() => list.removeEventListener("change", onChange));
  }
  return matches;
}

export function createThemeController(
  root: HTMLElement = document.documentElement,
  matchMedia: MatchMedia | undefined = globalThis.matchMedia?.bind(globalThis),
): ThemeController {
  const [choice, setChoiceSignal] = createSignal<ThemeChoice>(null);
  const systemDark = watch(matchMedia, "(prefers-color-scheme: dark)");
  const moreContrast = watch(matchMedia, "(prefers-contrast: more)");
  const lessTransparency = watch(matchMedia, "(prefers-reduced-transparency: reduce)");

  const apply = (value: ThemeChoice) => {
    setChoiceSignal(value);
    if (value === null) root.removeAttribute("data-theme");
    else root.setAttribute("data-theme", value);
  };
  const isDark = () => choice() === "dark" || (choice() === null && systemDark());
  const setChoice = (value: ThemeChoice) => {
    apply(value);
    writeStored(STORAGE_KEYS.theme, value);
  };
  return {
    choice,
    isDark,
    wantsSolidVeil: () => moreContrast() || lessTransparency(),
    setChoice,
    toggle: () => setChoice(isDark() ? "light" : "dark"),
    loadStored() {
      const stored = readStored(STORAGE_KEYS.theme);
      if (stored === "light" || stored === "dark") apply(stored);
    },
  };
}
