// The header bar: brand, spec choice, language, export and the tutorial, settings and theme
// buttons.
import { For, Show } from "solid-js";

import type { QcController } from "../screens/qc/qc";
import { currentLanguage, setLanguage, t } from "../i18n/i18n";
import { isLanguageCode, LANGUAGES } from "../i18n/languages";
import type { ThemeController } from "../settings/theme";
import { BrandLockup } from "../shared/components";
import { icons } from "../shared/icons";
import {
  headerOptionLabel,
  headerSelection,
  headerSpecOptions,
  SPEC_GROUPS,
  specGroupOf,
} from "../shared/deliverySpecs";
import type { SpecRow } from "../wire";

export interface HeaderProps {
  specs: SpecRow[];
  specId: string;
  onSpec(id: string): void;
  qc: QcController;
  theme: ThemeController;
  onHome(): void;
  onSettings(): void;
  onTour?: () => void;
  /** Hands over the tutorial's button, which takes the focus when the tour closes with it. */
  tourButtonRef?: (button: HTMLButtonElement) => void;
}

export function Header(props: HeaderProps) {
  const options = () => headerSpecOptions(props.specs);
  const shown = () => headerSelection(props.specs, props.specId);
  const groups = () =>
    SPEC_GROUPS.map((group) => ({
      group,
      rows: options().filter((spec) => specGroupOf(spec) === group),
    })).filter((entry) => entry.rows.length > 0);

  return (
    <header class="app-header">
      {/* Named by the brand it shows, so that it can be asked for by what it reads; what it does is its title. */}
      <button class="brand" type="button" title={t("ctl.home")} onClick={() => props.onHome()}>
        <BrandLockup subtitle={t("brand.sub")} />
      </button>
      <div class="header-controls">
        {/* It shows no label of its own; its name is the tutorial's title for it. */}
        <select
          class="spec-select"
          data-tour="qc-spec"
          aria-label={t("tour.qcSpec.title")}
          onChange={(event) => props.onSpec(event.currentTarget.value)}
        >
          <For each={groups()}>
            {(entry) => (
              <optgroup label={t(`specGroup.${entry.group}` as const)}>
                <For each={entry.rows}>
                  {(spec) => (
                    <option value={spec.id} selected={spec.id === shown()}>
                      {headerOptionLabel(spec)}
                    </option>
                  )}
                </For>
              </optgroup>
            )}
          </For>
        </select>
        <select
          class="lang-select"
          title={t("settings.language")}
          aria-label={t("settings.language")}
          onChange={(event) => {
            const code = event.currentTarget.value;
            if (isLanguageCode(code)) setLanguage(code);
          }}
        >
          <For each={LANGUAGES}>
            {(language) => (
              <option value={language.code} selected={language.code === currentLanguage()}>
                {language.short}
              </option>
            )}
          </For>
        </select>
        <Show when={props.qc.canExport()}>
          <button
            class="export-button"
            type="button"
            data-tour={props.qc.analysis() ? "qc-export" : undefined}
            title={t("ctl.exportReport")}
            aria-label={t("ctl.exportReport")}
            onClick={() => void props.qc.exportCurrent()}
          >
            {icons.export()}
            <span class="export-label">{t("ctl.exportReport")}</span>
          </button>
        </Show>
        <Show when={props.onTour}>
          {(startTour) => (
            <button
              ref={(button) => props.tourButtonRef?.(button)}
              class="icon-button"
              type="button"
              title={t("ctl.tutorial")}
              aria-label={t("ctl.tutorial")}
              onClick={() => startTour()()}
            >
              {icons.help()}
            </button>
          )}
        </Show>
        <button
          class="icon-button"
          type="button"
          title={t("ctl.settings")}
          aria-label={t("ctl.settings")}
          onClick={() => props.onSettings()}
        >
          {icons.settings()}
        </button>
        <button
          class="icon-button"
          type="button"
          title={t("ctl.toggleTheme")}
          aria-label={t("ctl.toggleThemeAria")}
          onClick={() => props.theme.toggle()}
        >
          {props.theme.isDark() ? icons.sun() : icons.moon()}
        </button>
      </div>
    </header>
  );
}
