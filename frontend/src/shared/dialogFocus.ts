// Keyboard focus of a modal dialog: it moves into the dialog when the dialog opens, Tab and
// Shift+Tab go round the dialog's own controls, and it returns to where it was when the dialog
// closes.

const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type='hidden'])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]:not([tabindex='-1'])",
].join(",");

/** The dialog's controls that Tab reaches, in document order. */
export function focusableIn(dialog: HTMLElement): HTMLElement[] {
  return [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((element) => !element.hidden);
}

/**
 * Focuses `first` (else the dialog's first control) and keeps Tab inside `dialog`. The answer
 * ends the hold and gives focus back to the element that had it before.
 */
export function holdDialogFocus(dialog: HTMLElement, first?: HTMLElement): () => void {
  const before = document.activeElement instanceof HTMLElement ? document.activeElement : undefined;
  (first ?? focusableIn(dialog)[0] ?? dialog).focus();
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== "Tab" || event.defaultPrevented) return;
    const controls = focusableIn(dialog);
    const head = controls[0];
    const tail = controls[controls.length - 1];
    if (!head || !tail) {
      event.preventDefault();
      return;
    }
    const at = document.activeElement;
    const inside = at instanceof Node && dialog.contains(at);
    if (event.shiftKey && (at === head || !inside)) {
      event.preventDefault();
      tail.focus();
    } else if (!event.shiftKey && (at === tail || !inside)) {
      event.preventDefault();
      head.focus();
    }
  };
  // On the document, so that Tab from anywhere (a click on the veil took focus out) comes back.
  document.addEventListener("keydown", onKey, true);
  return () => {
    document.removeEventListener("keydown", onKey, true);
    if (before?.isConnected) before.focus();
  };
}
