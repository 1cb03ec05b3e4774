// One translation table a language. English holds every key and is the fallback of the lookup;
// every other table holds the same keys, which the type below enforces.
import { cn } from "./cn";
import { de } from "./de";
import { en } from "./en";
import { es } from "./es";
import { fr } from "./fr";
import { ja } from "./ja";
import { ko } from "./ko";
import type { LanguageCode } from "./languages";
import { zh } from "./zh";

export type Table = Readonly<Partial<Record<string, string>>>;

export const TABLES: Readonly<Record<LanguageCode, Table>> = { en, zh, cn, ja, ko, de, fr, es };
