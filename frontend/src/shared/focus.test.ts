import { afterEach, describe, expect, it } from "vitest";

import { focusIfLost, holdFocus, isFrontModal, returnFocusFrom } from "./focus";

/** A button outside any dialog, focused, as the control that opened one. */
function opener(label = "open"): HTMLButtonElement {
  const button = document.createElement("button");
  button.textContent = label;
  document.body.append(button);
  button.focus();
  return button;
}

/**
 * A dialog with the controls a Tab stops at (first, middle, last) and some it does not: a disabled
 * button, a button in a hidden part, a tabindex of -1.
 */
function dialog(name = "dialog"): { root: HTMLElement; first: HTMLElement; middle: HTMLElement; last: HTMLElement } {
  const root = document.createElement("div");
  root.tabIndex = -1;
  root.setAttribute("aria-label", name);
  const button = (label: string) => {
    const element = document.createElement("button");
    element.textContent = label;
    return element;
  };
  const disabled = button("disabled");
  disabled.disabled = true;
  const hidden = document.createElement("div");
  hidden.hidden = true;
  hidden.append(button("hidden"));
  const skipped = button("skipped");
  skipped.tabIndex = -1;
  const first = button("first");
  const middle = document.createElement("input");
  const last = button("last");
  root.append(disabled, hidden, first, skipped, middle, last);
  document.body.append(root);
  return { root, first, middle, last };
}

/** Presses Tab (or Shift+Tab) on the focused element; answers whether the page's own move was kept. */
function pressTab(shift = false): boolean {
  const target = document.activeElement ?? document.body;
  return target.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", shiftKey: shift, bubbles: true, cancelable: true }));
}

const releases: (() => void)[] = [];
const hold = (element: HTMLElement) => {
  const release = holdFocus(element);
  releases.push(release);
  return release;
};

describe("holdFocus", () => {
  afterEach(() => {
    for (const release of releases.splice(0)) release();
    document.body.replaceChildren();
  });

  it("focuses the first control that Tab stops at, and gives the focus back on release", () => {
    const button = opener();
    const { root, first } = dialog();
    const release = hold(root);
    expect(document.activeElement).toBe(first);
    release();
    expect(document.activeElement).toBe(button);
  });

  const moves = [
    { name: "Tab on the last control goes round to the first", from: "last", shift: false, to: "first", kept: false },
    { name: "Shift+Tab on the first control goes round to the last", from: "first", shift: true, to: "last", kept: false },
    { name: "Shift+Tab on the dialog itself goes to the last control", from: "root", shift: true, to: "last", kept: false },
    // The focused control was disabled under it, and the focus fell to the page.
    { name: "Tab with the focus on no control comes in at the first", from: "nowhere", shift: false, to: "first", kept: false },
    { name: "Tab between controls is the page's own move", from: "first", shift: false, to: "first", kept: true },
  ] as const;
  it.each(moves)("$name", ({ from, shift, to, kept }) => {
    opener();
    const parts = dialog();
    hold(parts.root);
    if (from === "nowhere") parts.first.blur();
    else parts[from].focus();
    expect(pressTab(shift)).toBe(kept);
    expect(document.activeElement).toBe(parts[to]);
  });

  it("takes the focus back when something outside the dialog takes it", () => {
    const outside = opener("outside");
    const { root, first, last } = dialog();
    hold(root);
    last.focus();
    outside.focus();
    expect(document.activeElement).toBe(first);
  });

  it("stacks: only the dialog in front holds the focus, and the one under it takes it back", () => {
    opener();
    const under = dialog("settings");
    hold(under.root);
    under.last.focus();
    const front = dialog("chooser");
    const releaseFront = hold(front.root);
    expect(document.activeElement).toBe(front.first);
    expect(isFrontModal(front.root)).toBe(true);
    expect(isFrontModal(under.root)).toBe(false);
    under.middle.focus();
    expect(document.activeElement).toBe(front.first);

    releaseFront();
    expect(document.activeElement).toBe(under.last);
    expect(isFrontModal(under.root)).toBe(true);
  });

  it("gives the focus to the dialog under it when the opener is gone", () => {
    opener();
    const under = dialog("settings");
    hold(under.root);
    const button = document.createElement("button");
    under.root.append(button);
    button.focus();
    const front = dialog("chooser");
    const releaseFront = hold(front.root);
    button.remove();
    releaseFront();
    expect(document.activeElement).toBe(under.first);
  });

  it("takes back focus that a control dropped to the page: to that control while it can take it, else to the first", async () => {
    opener();
    const { root, first, middle, last } = dialog();
    hold(root);
    middle.focus();
    middle.blur(); // as a re-render that moves the control does
    await Promise.resolve();
    expect(document.activeElement).toBe(middle);
    last.focus();
    last.remove();
    last.dispatchEvent(new FocusEvent("focusout", { relatedTarget: null }));
    root.dispatchEvent(new FocusEvent("focusout", { relatedTarget: null }));
    await Promise.resolve();
    expect(document.activeElement).toBe(first);
  });

  it("focuses a dialog without controls itself and keeps Tab on it", () => {
    opener();
    const root = document.createElement("div");
    root.tabIndex = -1;
    document.body.append(root);
    hold(root);
    expect(document.activeElement).toBe(root);
    expect(pressTab()).toBe(false);
    expect(document.activeElement).toBe(root);
  });
});

describe("focus that lost its element", () => {
  afterEach(() => document.body.replaceChildren());

  it("goes to the part the work brought, but never away from an element that has it nor from a body the user chose", () => {
    const started = opener("check");
    const heading = document.createElement("h2");
    heading.tabIndex = -1;
    document.body.append(heading);
    focusIfLost(heading);
    expect(document.activeElement).toBe(started);
    started.blur(); // as a click on the page's background does
    focusIfLost(heading);
    expect(document.activeElement).toBe(document.body);
    started.focus();
    started.remove(); // the button made way for the running check
    focusIfLost(heading);
    expect(document.activeElement).toBe(heading);
  });

  it("comes back from a part that goes with it: to where it came from, else to the fallback", () => {
    const start = opener("tutorial");
    const from = opener("page control");
    const part = document.createElement("div");
    const inside = document.createElement("button");
    part.append(inside);
    document.body.append(part);

    let release = returnFocusFrom(part, () => start);
    inside.focus(); // from the page control
    part.remove();
    release();
    expect(document.activeElement).toBe(from);

    document.body.append(part);
    release = returnFocusFrom(part, () => start);
    from.remove();
    inside.focus();
    part.remove();
    release();
    expect(document.activeElement).toBe(start);

    // A part that goes while the focus is elsewhere leaves it there.
    document.body.append(part);
    release = returnFocusFrom(part, () => start);
    const elsewhere = opener("elsewhere");
    part.remove();
    release();
    expect(document.activeElement).toBe(elsewhere);
  });
});
