// The user's picture behind all content, under a veil of the page colour.
import { Show } from "solid-js";

import { scrimOpacity, type BackgroundController } from "./background";
import type { ThemeController } from "./theme";

export function BackgroundLayer(props: { background: BackgroundController; theme: ThemeController }) {
  const scrim = () =>
    scrimOpacity(props.background.strength(), props.theme.isDark(), props.theme.wantsSolidVeil());
  return (
    <Show when={props.background.url()}>
      {(url) => (
        <div class="bg-layer" aria-hidden="true" style={{ "--bg-scrim": String(scrim()) }}>
          <img src={url()} alt="" draggable={false} onError={() => props.background.onImageError()} />
          <div class="bg-veil" />
        </div>
      )}
    </Show>
  );
}
