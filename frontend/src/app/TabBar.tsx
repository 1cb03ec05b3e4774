// The tab bar of the seven screens; each tab carries its workspace hue. It is a tab list as
// assistive technology knows one: only the current tab is a Tab stop, the arrow keys move to the
// tab before or after it (round the ends), Home and End to the first and last, and each tab
// names the panel it shows.
import { For } from "solid-js";

import { tabAfterKey, tabId, tabPanelId, TABS, type TabId } from "./tabs";
import { t } from "../i18n/i18n";
import { icons } from "../shared/icons";

export function TabBar(props: { current: TabId; onSelect(tab: TabId): void }) {
  const onKeyDown = (event: KeyboardEvent & { currentTarget: HTMLDivElement }) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const next = tabAfterKey(props.current, event.key);
    if (next === undefined) return;
    event.preventDefault();
    props.onSelect(next);
    event.currentTarget.querySelector<HTMLElement>(`#${tabId(next)}`)?.focus();
  };
  return (
    <nav class="tab-bar">
      <div class="tab-grid" role="tablist" onKeyDown={onKeyDown}>
        <For each={TABS}>
          {(tab) => (
            <button
              type="button"
              role="tab"
              id={tabId(tab.id)}
              class="tab"
              classList={{ active: props.current === tab.id }}
              aria-selected={props.current === tab.id}
              aria-controls={tabPanelId(tab.id)}
              tabindex={props.current === tab.id ? 0 : -1}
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
