// The translation engine: the current language, lookup with its fallbacks, the language chosen
// at start and by the user, and the native menu's labels.
import { createSignal } from "solid-js";

import { en, type TranslationKey } from "./en";
import { documentLanguage, isLanguageCode, type LanguageCode } from "./languages";
import { TABLES, type Table } from "./tables";
import { readStored, STORAGE_KEYS, writeStored } from "../shared/storage";

const [currentLanguage, setCurrentLanguage] = createSignal<LanguageCode>("en");
export { currentLanguage };

/** The key's text in the current language, else in English, else the key itself. */
export function translate(key: string, tables: Readonly<Record<LanguageCode, Table>> = TABLES): string {
  return tables[currentLanguage()][key] ?? (en as Table)[key] ?? key;
}

/** `translate` for keys known at compile time. */
export function t(key: TranslationKey): string {
  return translate(key);
}

/** The stems of the texts that come in a form for one ("stem.one") and for many ("stem.many"). */
export type CountedKey = {
  [K in TranslationKey]: K extends `${infer Stem}.many` ? (`${Stem}.one` extends TranslationKey ? Stem : never) : never;
}[TranslationKey];

/**
 * The text of `stem` for the count `n` in the current language: its ".one" form where the
 * language's plural rules say "one" of that count (English and German 1, French 0 and 1; never
 * Chinese, Japanese or Korean, whose two forms read the same), else its ".many" form. The caller
 * fills the count in.
 */
export function countedText(stem: CountedKey, n: number): string {
  const form = new Intl.PluralRules(documentLanguage(currentLanguage())).select(n) === "one" ? "one" : "many";
  return translate(`${stem}.${form}`);
}

/** The language at start: the stored choice, else the system language, else English. */
export function initialLanguage(stored: string | null, systemLanguage: string | undefined): LanguageCode {
  if (stored === "zh-Hant") return "zh";
  if (stored === "zh-Hans") return "cn";
  if (stored !== null && isLanguageCode(stored)) return stored;
  const system = (systemLanguage || "en").toLowerCase();
  if (/^zh-(cn|hans|sg)/.test(system)) return "cn";
  if (system.startsWith("zh")) return "zh";
  for (const code of ["ja", "ko", "de", "fr", "es"] as const) {
    if (system.startsWith(code)) return code;
  }
  return "en";
}

function applyDocumentLanguage(code: LanguageCode): void {
  document.documentElement.lang = documentLanguage(code);
}

/** Sets the start language and the document language; runs before the page is first drawn. */
export function initLanguage(): void {
  const code = initialLanguage(readStored(STORAGE_KEYS.lang), globalThis.navigator?.language);
  setCurrentLanguage(code);
  applyDocumentLanguage(code);
}

/** The user's choice: re-renders every text and is remembered by its bare code ("zh"). */
export function setLanguage(code: LanguageCode): void {
  setCurrentLanguage(code);
  applyDocumentLanguage(code);
  writeStored(STORAGE_KEYS.lang, code);
}

/** The labels that `apply_menu` builds the native menu from; field names are the backend's. */
export interface MenuLabels {
  settings: string;
  check_updates: string;
  file: string;
  open_file: string;
  open_folder: string;
  export_report: string;
  edit: string;
  view: string;
  home: string;
  toggle_theme: string;
  window: string;
  help: string;
  manual: string;
  tutorial: string;
  report_problem: string;
}

/**
 * The native menu's labels in the current language. In a build that does not update itself the
 * check-updates item says that its updates come with its package (the backend disables it).
 */
export function menuLabels(updatesConfigured = true): MenuLabels {
  return {
    settings: t("menu.settings"),
    check_updates: t(updatesConfigured ? "menu.checkUpdates" : "menu.updatesPackaged"),
    file: t("menu.file"),
    open_file: t("menu.openFile"),
    open_folder: t("menu.openFolder"),
    export_report: t("menu.exportReport"),
    edit: t("menu.edit"),
    view: t("menu.view"),
    home: t("menu.home"),
    toggle_theme: t("menu.toggleTheme"),
    window: t("menu.window"),
    help: t("menu.help"),
    manual: t("menu.manual"),
    tutorial: t("menu.tutorial"),
    report_problem: t("menu.reportProblem"),
  };
}
