// The place of a screen that is not part of this build yet: its title and lead, no controls.
import { Show, type Component } from "solid-js";

import type { TranslationKey } from "../i18n/en";
import { t } from "../i18n/i18n";

export function PendingScreen(props: { title: TranslationKey; lead?: TranslationKey }) {
  return (
    <section class="card pending-screen" data-zone="source">
      <h2>{t(props.title)}</h2>
      <Show when={props.lead}>{(lead) => <p class="lead">{t(lead())}</p>}</Show>
    </section>
  );
}

/** The pending screen of a tab: what the tab table hosts until the tab's own screen lands. */
export function pendingScreen(title: TranslationKey, lead?: TranslationKey): Component {
  return () => <PendingScreen title={title} lead={lead} />;
}
