// A modal dialog: centred on the dark veil, named by its heading, closed by a click on the veil
// outside it or by the Escape key, and holding the keyboard focus while it is open.
import { onCleanup, onMount, type JSX } from "solid-js";

import { holdFocus, isFrontModal } from "./focus";

export interface ModalDialogProps {
  /** Style classes besides `modal`. */
  class: string;
  /** The id of the element that names the dialog, normally its heading. */
  labelledBy: string;
  onClose(): void;
  children: JSX.Element;
}

export function ModalDialog(props: ModalDialogProps) {
  let dialog!: HTMLDivElement;
  onMount(() => {
    const release = holdFocus(dialog);
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented || !isFrontModal(dialog)) return;
      // The key is spent on the dialog: a tour behind it stays open.
      event.preventDefault();
      props.onClose();
    };
    document.addEventListener("keydown", onKey);
    onCleanup(() => {
      document.removeEventListener("keydown", onKey);
      release();
    });
  });
  return (
    <div
      class="modal-veil"
      onClick={(event) => {
        if (event.target === event.currentTarget) props.onClose();
      }}
    >
      <div
        ref={dialog}
        class={`modal ${props.class}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={props.labelledBy}
        tabindex="-1"
      >
        {props.children}
      </div>
    </div>
  );
}
