import { createRoot } from "solid-js";
import { beforeEach, describe, expect, it } from "vitest";

import { createThemeController } from "./theme";
import { fakeMedia } from "../testing/fakeMedia";

const DARK = "(prefers-color-scheme: dark)";

function setup(systemDark: boolean) {
  const media = fakeMedia({ [DARK]: systemDark });
  const root = document.createElement("div");
  return createRoot((dispose) => ({ theme: createThemeController(root, media.matchMedia), media, root, dispose }));
}

describe("theme", () => {
  beforeEach(() => localStorage.clear());

  it("follows the system until the button is used, and again once System is chosen", () => {
    const { theme, media, root, dispose } = setup(false);
    expect(theme.isDark()).toBe(false);
    media.set(DARK, true);
    expect(theme.isDark()).toBe(true);
    theme.toggle();
    expect(theme.isDark()).toBe(false);
    media.set(DARK, false);
    media.set(DARK, true);
    expect(theme.isDark()).toBe(false);
    expect(root.getAttribute("data-theme")).toBe("light");
    theme.setChoice(null);
    expect(theme.isDark()).toBe(true);
    expect(root.hasAttribute("data-theme")).toBe(false);
    expect(localStorage.getItem("quelt-qc-theme")).toBeNull();
    dispose();
  });

  it("the button in a dark system with no choice stores light", () => {
    const { theme, dispose } = setup(true);
    theme.toggle();
    expect(localStorage.getItem("quelt-qc-theme")).toBe("light");
    theme.toggle();
    expect(localStorage.getItem("quelt-qc-theme")).toBe("dark");
    dispose();
  });

  it.each([
    { stored: "dark", attribute: "dark", dark: true },
    { stored: "light", attribute: "light", dark: false },
    { stored: "sepia", attribute: null, dark: false },
  ])("a stored $stored applies at start", ({ stored, attribute, dark }) => {
    localStorage.setItem("quelt-qc-theme", stored);
    const { theme, root, dispose } = setup(false);
    theme.loadStored();
    expect(root.getAttribute("data-theme")).toBe(attribute);
    expect(theme.isDark()).toBe(dark);
    dispose();
  });
});
