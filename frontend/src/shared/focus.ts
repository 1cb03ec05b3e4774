// Keyboard focus of modal dialogs: a modal takes the focus when it opens, keeps Tab and Shift+Tab
// (and focus that a re-render dropped) among its own controls while it is open, and gives the
// focus back to where it was when it closes. Modals can stack (a file chooser over the settings
// dialog): only the top one holds the focus, and the one under it takes it back when the top one
// closes. Focus whose element went away (a button that made way for the work it started) is
// found again: a part of the page that the work brings takes it, and a part the focus may enter
// (the tour's cards) gives it back when it goes.

const TABBABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type='hidden'])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]:not([tabindex='-1'])",
].join(",");

/** The controls inside `container` that Tab stops at, in document order. */
export function tabbablesIn(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(TABBABLE)].filter(
    (element) =>
      element.closest("[hidden], [inert]") === null &&
      // A page without layout (the component tests) counts every control as shown.
      (typeof element.checkVisibility !== "function" || element.checkVisibility({ visibilityProperty: true })),
  );
}

// The open modals, the top one last.
const held: HTMLElement[] = [];

const isTop = (dialog: HTMLElement) => held[held.length - 1] === dialog;

const focusFirst = (dialog: HTMLElement) => (tabbablesIn(dialog)[0] ?? dialog).focus();

/**
 * Moves the focus to `first`, else to the first control of `dialog` (to the dialog itself when it
 * has none, so it needs a `tabindex` of -1), and holds it inside the dialog until the answer is
 * called; the answer gives the focus back to the element that had it before, when that element is
 * still on the page.
 */
export function holdFocus(dialog: HTMLElement, first?: HTMLElement): () => void {
  const opener = document.activeElement instanceof HTMLElement ? document.activeElement : undefined;
  held.push(dialog);
  if (first) first.focus();
  else focusFirst(dialog);

  const onKey = (event: KeyboardEvent) => {
    if (event.key !== "Tab" || event.defaultPrevented || !isTop(dialog)) return;
    const controls = tabbablesIn(dialog);
    const first = controls[0];
    const last = controls[controls.length - 1];
    if (first === undefined || last === undefined) {
      event.preventDefault();
      dialog.focus();
      return;
    }
    const active = document.activeElement;
    const inside = active instanceof Node && dialog.contains(active);
    if (event.shiftKey && (!inside || active === first || active === dialog)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (!inside || active === last)) {
      event.preventDefault();
      first.focus();
    }
  };
  // A click or a script elsewhere on the page does not take the focus out of the modal.
  const onFocusIn = (event: FocusEvent) => {
    if (!isTop(dialog) || (event.target instanceof Node && dialog.contains(event.target))) return;
    focusFirst(dialog);
  };
  // A control that drops the focus to the page's body (moved by a re-render, hidden or disabled)
  // gets it back once the change is done while it can take it, else the dialog's first control.
  const onFocusOut = (event: FocusEvent) => {
    if (event.relatedTarget !== null || !isTop(dialog)) return;
    const left = event.target;
    queueMicrotask(() => {
      const active = document.activeElement;
      if (!isTop(dialog) || (active !== null && active !== document.body)) return;
      if (left instanceof HTMLElement && tabbablesIn(dialog).includes(left)) left.focus();
      else focusFirst(dialog);
    });
  };
  document.addEventListener("keydown", onKey);
  document.addEventListener("focusin", onFocusIn);
  dialog.addEventListener("focusout", onFocusOut);

  return () => {
    document.removeEventListener("keydown", onKey);
    document.removeEventListener("focusin", onFocusIn);
    dialog.removeEventListener("focusout", onFocusOut);
    const at = held.indexOf(dialog);
    if (at >= 0) held.splice(at, 1);
    if (opener?.isConnected) opener.focus();
    else {
      // The opener has gone with what it was part of: the modal under this one takes the focus.
      const under = held[held.length - 1];
      if (under) focusFirst(under);
    }
  };
}

/** Whether `dialog` is the modal in front, the one that keys such as Escape belong to. */
export function isFrontModal(dialog: HTMLElement): boolean {
  return isTop(dialog);
}

// The element that had the focus last, to tell focus that was lost (its element went away or
// was disabled) from a page whose focus never left the body, or was put there by a click.
let lastFocused: HTMLElement | undefined;
document.addEventListener("focusin", (event) => {
  if (event.target instanceof HTMLElement) lastFocused = event.target;
});

/** The focus has fallen to the page's body because the element that had it went away or was disabled. */
export function focusIsLost(): boolean {
  const active = document.activeElement;
  if (active !== null && active !== document.body) return false;
  const last = lastFocused;
  if (last === undefined) return false;
  const hidden = typeof last.checkVisibility === "function" && !last.checkVisibility();
  return !last.isConnected || last.matches(":disabled") || hidden;
}

/** Gives `element` the focus when the focus has fallen to the page's body. */
export function focusIfLost(element: HTMLElement | undefined): void {
  if (element && focusIsLost()) element.focus();
}

/**
 * For a part of the page that is no modal but that the focus may enter, and that goes away by
 * itself (the tour's cards): the answer, called as the part goes, gives the focus back to where
 * it came from into the part, else to `fallback`, when the part had it or it has fallen to the
 * body.
 */
export function returnFocusFrom(part: HTMLElement, fallback: () => HTMLElement | null | undefined): () => void {
  let origin: HTMLElement | undefined;
  const onFocusIn = (event: FocusEvent) => {
    const from = event.relatedTarget;
    if (from instanceof HTMLElement && !part.contains(from)) origin = from;
  };
  part.addEventListener("focusin", onFocusIn);
  const stranded = () => focusIsLost() || (document.activeElement instanceof Node && part.contains(document.activeElement));
  return () => {
    part.removeEventListener("focusin", onFocusIn);
    if (!stranded()) return;
    if (origin?.isConnected) origin.focus();
    // The place it came from may be gone from view (another tab), and then takes no focus.
    if (stranded()) fallback()?.focus();
  };
}
