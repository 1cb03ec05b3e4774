// The QC view's error line: the backend's text, shown as text. A run that failed after its
// button made way for it leaves the focus nowhere: the error line takes it.
import { onMount, Show } from "solid-js";

import { focusIfLost } from "../../shared/focus";

export function ErrorLine(props: { text: string | undefined }) {
  return (
    <Show when={props.text}>
      {(text) => {
        let line!: HTMLParagraphElement;
        onMount(() => focusIfLost(line));
        return (
          <p ref={line} class="error-line" role="alert" tabindex="-1">
            {text()}
          </p>
        );
      }}
    </Show>
  );
}
