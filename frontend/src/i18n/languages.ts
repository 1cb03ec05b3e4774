// The interface languages in the order the language select lists them.

export const LANGUAGES = [
  { code: "en", label: "English", short: "EN", documentLanguage: "en" },
  { code: "zh", label: "繁體中文", short: "繁中", documentLanguage: "zh-Hant" },
  { code: "cn", label: "简体中文", short: "简中", documentLanguage: "zh-Hans" },
  { code: "ja", label: "日本語", short: "日本語", documentLanguage: "ja" },
  { code: "ko", label: "한국어", short: "한국어", documentLanguage: "ko" },
  { code: "de", label: "Deutsch", short: "DE", documentLanguage: "de" },
  { code: "fr", label: "Français", short: "FR", documentLanguage: "fr" },
  { code: "es", label: "Español", short: "ES", documentLanguage: "es" },
] as const;

export type LanguageCode = (typeof LANGUAGES)[number]["code"];

export function isLanguageCode(value: string): value is LanguageCode {
  return LANGUAGES.some((language) => language.code === value);
}

/** "zh" is Traditional and "cn" Simplified Chinese; every other code is its own language tag. */
export function documentLanguage(code: LanguageCode): string {
  return LANGUAGES.find((language) => language.code === code)?.documentLanguage ?? code;
}
