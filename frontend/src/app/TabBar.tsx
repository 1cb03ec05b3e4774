// The tab bar of the seven screens; each tab carries its workspace hue.
import { For } from "solid-js";

import { TABS, type TabId } from "./tabs";
import { t } from "../i18n/i18n";
import { icons } from "../shared/icons";

export function TabBar(props: { current: TabId; onSelect(tab: TabId): void }) {
  return (
    <nav class="tab-bar">
      <div class="tab-grid" role="tablist">
        <For each={TABS}>
          {(tab) => (
            <button
              type="button"
              role="tab"
              class="tab"
              classList={{ active: props.current === tab.id }}
              aria-selected={props.current === tab.id}
              data-workspace={tab.id}
              data-tour={tab.tour}
              style={{ "--hue": String(tab.hue) }}
              onClick={() => props.onSelect(tab.id)}
            >
              {icons[tab.icon]()}
              <span class="tab-label">{t(tab.label)}</span>
            </button>
          )}
        </For>
      </div>
    </nav>
  );
}
