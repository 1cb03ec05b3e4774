// The QC view's error line: the backend's text, shown as text.
import { Show } from "solid-js";

export function ErrorLine(props: { text: string | undefined }) {
  return (
    <Show when={props.text}>
      {(text) => (
        <p class="error-line" role="alert">
          {text()}
        </p>
      )}
    </Show>
  );
}
