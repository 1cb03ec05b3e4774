import { fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { App } from "../app/App";
import { FakeBridge, SPECS_WITH_NETFLIX } from "../testing/fakeBridge";
import { fakeMedia, type FakeMedia } from "../testing/fakeMedia";

const TINY_JPEG = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0xff, 0xd9]).buffer;

let media: FakeMedia;

function bridgeWithPicture(): FakeBridge {
  let stored: ArrayBuffer = TINY_JPEG;
  return new FakeBridge({
    list_specs: () => SPECS_WITH_NETFLIX,
    apply_menu: () => null,
    background_get: () => stored,
    background_set: (args) => (String(args.path).endsWith("huge.png") ? Promise.reject("BG_TOO_LARGE: 94371840 bytes") : null),
    background_clear: () => {
      stored = new ArrayBuffer(0);
      return null;
    },
  });
}

async function openSettings(bridge: FakeBridge) {
  render(() => <App bridge={bridge} />);
  await waitFor(() => expect(bridge.listenerCount("menu")).toBe(1));
  bridge.emit("menu", "settings");
  return screen.findByRole("dialog");
}

const layerScrim = () => document.querySelector<HTMLElement>(".bg-layer")?.style.getPropertyValue("--bg-scrim");
const thumbnail = () => document.querySelector(".bg-thumb");

describe("settings dialog", () => {
  beforeEach(() => {
    localStorage.clear();
    let next = 0;
    vi.spyOn(URL, "createObjectURL").mockImplementation(() => `blob:picture-${(next += 1)}`);
    vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
    media = fakeMedia({ "(prefers-color-scheme: dark)": true });
    vi.stubGlobal("matchMedia", media.matchMedia);
  });
  afterEach(() => vi.unstubAllGlobals());

  it("an over-80-MB picture shows its text and the current picture stays", async () => {
    const bridge = bridgeWithPicture();
    bridge.dialogAnswers.push("/pics/huge.png");
    await openSettings(bridge);
    await waitFor(() => expect(thumbnail()).not.toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "Replace…" }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("That file is over 80 MB. Choose a smaller image.");
    expect(thumbnail()?.getAttribute("src")).toBe("blob:picture-1");
    expect(bridge.dialogs[0]?.filters).toEqual([{ name: "Images", extensions: ["png", "jpg", "jpeg", "heic", "heif", "webp"] }]);
  });

  it("a chosen picture keeps the focus on the button that chose it, which takes no second choice meanwhile", async () => {
    const bridge = bridgeWithPicture();
    let finish: (() => void) | undefined;
    bridge.on("background_set", () => new Promise<null>((resolve) => (finish = () => resolve(null))));
    bridge.dialogAnswers.push("/pics/sky.jpg");
    await openSettings(bridge);
    const replace = await screen.findByRole("button", { name: "Replace…" });
    replace.focus();
    fireEvent.click(replace);
    await waitFor(() => expect(replace.getAttribute("aria-disabled")).toBe("true"));
    fireEvent.click(replace);
    expect(bridge.dialogs).toHaveLength(1);
    expect(document.activeElement).toBe(replace);
    finish?.();
    await waitFor(() => expect(replace.hasAttribute("aria-disabled")).toBe(false));
    expect(document.activeElement).toBe(replace);
  });

  it("Vivid in the dark theme lays the veil at 0.44, and at 0.9 with reduced transparency", async () => {
    const bridge = bridgeWithPicture();
    await openSettings(bridge);
    await waitFor(() => expect(layerScrim()).toBe("0.64"));
    expect(document.querySelector(".app")?.hasAttribute("data-custom-bg")).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Vivid" }));
    expect(layerScrim()).toBe("0.44");
    expect(localStorage.getItem("quelt-qc-bg-strength")).toBe("vivid");
    media.set("(prefers-reduced-transparency: reduce)", true);
    expect(layerScrim()).toBe("0.9");
  });

  it("Use Default removes the picture, its thumbnail and the strength row", async () => {
    const bridge = bridgeWithPicture();
    await openSettings(bridge);
    await waitFor(() => expect(thumbnail()).not.toBeNull());
    expect(screen.getByText("Picture strength")).toBeTruthy();
    const useDefault = screen.getByRole("button", { name: "Use Default" });
    useDefault.focus();
    fireEvent.click(useDefault);
    await waitFor(() => expect(thumbnail()).toBeNull());
    expect(screen.queryByText("Picture strength")).toBeNull();
    // The button went with the picture; the one that chooses a new one takes the focus.
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "Choose Image…" })));
    expect(document.querySelector(".bg-layer")).toBeNull();
    expect(document.querySelector(".app")?.hasAttribute("data-custom-bg")).toBe(false);
  });

  it("the appearance buttons set the theme; a click inside keeps the dialog, the veil closes it", async () => {
    const bridge = bridgeWithPicture();
    const dialog = await openSettings(bridge);
    fireEvent.click(screen.getByRole("button", { name: "Light" }));
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(localStorage.getItem("quelt-qc-theme")).toBe("light");
    fireEvent.click(screen.getByRole("button", { name: "System" }));
    expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
    fireEvent.click(dialog);
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.click(dialog.parentElement as HTMLElement);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it.each(["Done", "close"])("the %s button closes it", async (which) => {
    const bridge = bridgeWithPicture();
    await openSettings(bridge);
    const buttons = screen.getAllByRole("button", { name: "Done" });
    // The close button and the Done button share their accessible name.
    fireEvent.click(which === "close" ? (buttons[0] as HTMLElement) : (buttons[1] as HTMLElement));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });
});
