// The settings dialog: appearance, background picture and its strength, and the rows that hand
// over to the tutorial, the update check and the problem report.
import { For, Show, untrack, type Accessor, type JSX } from "solid-js";

import type { BackgroundController, Strength } from "./background";
import type { ThemeChoice, ThemeController } from "./theme";
import type { TranslationKey } from "../i18n/en";
import { t } from "../i18n/i18n";
import { focusIfLost } from "../shared/focus";
import { icons } from "../shared/icons";
import { ModalDialog } from "../shared/ModalDialog";

export interface SettingsDialogProps {
  theme: ThemeController;
  background: BackgroundController;
  onClose(): void;
  onReplayTour?: () => void;
  /** The update mode and check; in a build that does not update itself the row only says so. */
  updates?: { configured: Accessor<boolean>; auto: Accessor<boolean>; setAuto(auto: boolean): void; checkNow(): void };
  onReportProblem?: () => void;
}

function Segments<T>(props: {
  options: readonly { value: T; label: TranslationKey }[];
  current: T;
  onChoose(value: T): void;
}) {
  return (
    <div class="segments" role="group">
      <For each={props.options}>
        {(option) => (
          <button
            type="button"
            classList={{ on: option.value === props.current }}
            aria-pressed={option.value === props.current}
            onClick={() => props.onChoose(option.value)}
          >
            {t(option.label)}
          </button>
        )}
      </For>
    </div>
  );
}

function Row(props: { label: TranslationKey; hint?: TranslationKey; children: JSX.Element }) {
  return (
    <div class="settings-row">
      <div class="settings-label">
        <span>{t(props.label)}</span>
        <Show when={props.hint}>{(hint) => <span class="hint">{t(hint())}</span>}</Show>
      </div>
      <div class="settings-value">{props.children}</div>
    </div>
  );
}

const THEME_OPTIONS: { value: ThemeChoice; label: TranslationKey }[] = [
  { value: null, label: "settings.system" },
  { value: "light", label: "settings.light" },
  { value: "dark", label: "settings.dark" },
];

const STRENGTH_OPTIONS: { value: Strength; label: TranslationKey }[] = [
  { value: "soft", label: "settings.backgroundSoft" },
  { value: "balanced", label: "settings.backgroundBalanced" },
  { value: "vivid", label: "settings.backgroundVivid" },
];

const UPDATE_OPTIONS: { value: boolean; label: TranslationKey }[] = [
  { value: true, label: "settings.updatesAuto" },
  { value: false, label: "settings.updatesManual" },
];

export function SettingsDialog(props: SettingsDialogProps) {
  // The shell creates one controller for the page.
  const bg = untrack(() => props.background);
  let chooseButton!: HTMLButtonElement;
  const chooseLabel = (): TranslationKey => {
    if (bg.busy()) return "settings.backgroundBusy";
    return bg.url() ? "settings.backgroundReplace" : "settings.backgroundChoose";
  };

  return (
    <ModalDialog class="settings" labelledBy="settings-title" onClose={() => props.onClose()}>
      <div class="modal-head">
        <h2 id="settings-title">{t("settings.title")}</h2>
        <button type="button" class="modal-close" aria-label={t("settings.done")} onClick={() => props.onClose()}>
          {icons.close()}
        </button>
      </div>
      <Row label="settings.appearance">
        <Segments options={THEME_OPTIONS} current={props.theme.choice()} onChoose={(choice) => props.theme.setChoice(choice)} />
      </Row>
      <Row label="settings.background" hint="settings.backgroundHint">
        <Show when={bg.url()}>{(url) => <img class="bg-thumb" src={url()} alt="" draggable={false} />}</Show>
        {/* While a picture is set or removed the buttons keep the focus (a disabled one would
            drop it), and the controller takes no second request. */}
        <button ref={chooseButton} type="button" aria-disabled={bg.busy() ? "true" : undefined} onClick={() => void bg.choose()}>
          {t(chooseLabel())}
        </button>
        <Show when={bg.url()}>
          <button
            type="button"
            aria-disabled={bg.busy() ? "true" : undefined}
            onClick={() => {
              // The button goes with the picture; the choice of a new one takes its focus.
              void bg.reset().then(() => focusIfLost(chooseButton));
            }}
          >
            {t("settings.backgroundReset")}
          </button>
        </Show>
      </Row>
      <Show when={bg.errKey()}>
        {(key) => (
          <p class="error-line" role="alert">
            {t(key())}
          </p>
        )}
      </Show>
      <Show when={bg.url()}>
        <Row label="settings.backgroundStrength">
          <Segments options={STRENGTH_OPTIONS} current={bg.strength()} onChoose={(strength) => bg.setStrength(strength)} />
        </Row>
      </Show>
      <Show when={props.onReplayTour}>
        {(replay) => (
          <Row label="settings.tour">
            <button type="button" onClick={() => replay()()}>
              {t("settings.tourReplay")}
            </button>
          </Row>
        )}
      </Show>
      <Show when={props.updates}>
        {(updates) => (
          <Row label="settings.updates">
            <Show when={updates().configured()} fallback={<span class="settings-note">{t("settings.updatesPackaged")}</span>}>
              <Segments options={UPDATE_OPTIONS} current={updates().auto()} onChoose={(auto) => updates().setAuto(auto)} />
              <button type="button" onClick={() => updates().checkNow()}>
                {t("settings.updatesCheck")}
              </button>
            </Show>
          </Row>
        )}
      </Show>
      <Show when={props.onReportProblem}>
        {(report) => (
          <Row label="bugReport.title">
            <button type="button" onClick={() => report()()}>
              {t("bugReport.title")}
            </button>
          </Row>
        )}
      </Show>
      <div class="modal-foot">
        <button type="button" class="primary" onClick={() => props.onClose()}>
          {t("settings.done")}
        </button>
      </div>
    </ModalDialog>
  );
}
