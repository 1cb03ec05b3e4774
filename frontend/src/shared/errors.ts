// Turning a command's error value into the text a screen shows.
import type { TranslationKey } from "../i18n/en";
import { t } from "../i18n/i18n";
import { TABLES } from "../i18n/tables";

// The served page's failures when its host is gone or refuses it, as the bridge words them, and
// the short line a screen shows for each: the page's banner already says the whole sentence,
// with what to do, so a screen's error line only names what happened.
const HOST_LOSS_LINES: readonly [TranslationKey, TranslationKey][] = [
  ["host.lost", "host.lostShort"],
  ["host.refused", "host.refusedShort"],
];

function hostLossLine(text: string): string | undefined {
  for (const [sentence, line] of HOST_LOSS_LINES) {
    // Each language's sentence: the failure may have been worded before a change of language.
    if (Object.values(TABLES).some((table) => table[sentence] === text)) return t(line);
  }
  return undefined;
}

/**
 * A text is used unchanged, but for the host's loss, which is named in its short line; an error
 * object gives its message; anything else its JSON text, or its plain string form when it cannot
 * be written as JSON.
 */
export function commandErrorText(error: unknown): string {
  if (typeof error === "string") return hostLossLine(error) ?? error;
  if (error instanceof Error) return error.message;
  try {
    const json = JSON.stringify(error);
    if (json !== undefined) return json;
  } catch {
    // Cyclic or otherwise unwritable values fall through to their string form.
  }
  return String(error);
}
