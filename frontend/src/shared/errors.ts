// Turning a command's error value into the text a screen shows.
import type { HostLoss } from "../bridge";
import { t } from "../i18n/i18n";

/**
 * What a request of the served page rejects with when its host is gone or refuses the page's
 * token. The page's banner says the whole sentence, with what to do (`hostLossText`), so a
 * screen's error line only names what happened, in the language shown when it is read.
 */
export class HostLossError extends Error {
  constructor(readonly loss: HostLoss) {
    super(loss === "lost" ? "the host cannot be reached" : "the host refuses the page's token");
    this.name = "HostLossError";
  }
}

/**
 * A text is used unchanged; the host's loss is named in its short line; another error object
 * gives its message; anything else its JSON text, or its plain string form when it cannot be
 * written as JSON.
 */
export function commandErrorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof HostLossError) return t(error.loss === "lost" ? "host.lostShort" : "host.refusedShort");
  if (error instanceof Error) return error.message;
  try {
    const json = JSON.stringify(error);
    if (json !== undefined) return json;
  } catch {
    // Cyclic or otherwise unwritable values fall through to their string form.
  }
  return String(error);
}
