// The drop zone of the screens that take a file or a folder: an icon, a title in the display
// face, a line under it and the buttons that open the dialogs, or the pulse while its work runs.
// A click anywhere on the zone does what its first button does; a button's click does its own and
// is not also a click on the zone. The buttons are the zone's way in for the keyboard.
import { For, Show, type JSX } from "solid-js";

import { BusyPulse } from "./components";

export interface DropZoneAction {
  label: string;
  onChoose(): void;
  /** The plain look of a second button. */
  secondary?: boolean;
  /** The tutorial's id for the button. */
  tour?: string;
}

export interface DropZoneProps {
  /** The icon, in the accent colour by its class `dz-icon`. */
  icon: JSX.Element;
  title: JSX.Element;
  sub: JSX.Element;
  actions: DropZoneAction[];
  /** What stands between the line and the buttons (the QC zone's format chips). */
  children?: JSX.Element;
  /** While set, the pulse and `busyText` stand in place of the content. */
  busy?: boolean;
  busyText?: JSX.Element;
  /** What stands last, busy or not (the QC zone's error line). */
  footer?: JSX.Element;
  /** A file is dragged over the window: the highlighted look. */
  dragging?: boolean;
  /** Style classes besides `card drop-zone`. */
  class?: string;
}

export function DropZone(props: DropZoneProps) {
  return (
    <section
      class={`card drop-zone${props.class ? ` ${props.class}` : ""}`}
      classList={{ dragging: props.dragging === true, busy: props.busy === true }}
      data-zone="source"
      onClick={() => props.actions[0]?.onChoose()}
    >
      <Show
        when={!props.busy}
        fallback={
          <div class="dz-busy" role="status">
            <BusyPulse />
            <p>{props.busyText}</p>
          </div>
        }
      >
        {props.icon}
        <h2 class="dz-title">{props.title}</h2>
        <p class="dz-sub">{props.sub}</p>
        {props.children}
        <div class="dz-buttons">
          <For each={props.actions}>
            {(action) => (
              <button
                type="button"
                class={action.secondary ? "dz-btn2" : "dz-btn"}
                data-tour={action.tour}
                onClick={(event) => {
                  event.stopPropagation();
                  action.onChoose();
                }}
              >
                {action.label}
              </button>
            )}
          </For>
        </div>
      </Show>
      {props.footer}
    </section>
  );
}
