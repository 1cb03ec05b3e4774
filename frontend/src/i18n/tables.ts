// One translation table a language. English holds every key; a table that lacks a key falls
// back to English. The other seven languages are filled in as their translations are written.
import { en } from "./en";
import type { LanguageCode } from "./languages";

export type Table = Readonly<Partial<Record<string, string>>>;

export const TABLES: Readonly<Record<LanguageCode, Table>> = {
  en,
  zh: {},
  cn: {},
  ja: {},
  ko: {},
  de: {},
  fr: {},
  es: {},
};
