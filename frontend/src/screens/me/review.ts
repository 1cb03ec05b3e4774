// The M&E Review screen's fixed tables and texts: the three roles with their names, help keys
// and icons, the issue texts, programme times and the text of a review error.
import type { IssueKind, ReviewRole } from "./meBackend";
import type { TranslationKey } from "../../i18n/en";
import { t } from "../../i18n/i18n";
import { commandErrorText } from "../../shared/errors";
import { baseName } from "../../shared/format";

/** The order of the cards, of the paths sent to `me_prepare` and of `info.sources`. */
export const REVIEW_ROLES: readonly ReviewRole[] = ["printmaster", "me", "guide"];

/** Every position on the screen is a frame count at this rate. */
export const REVIEW_SAMPLE_RATE = 48000;

/** Fixed, not translated. */
export const ROLE_NAMES: Record<ReviewRole, string> = {
  printmaster: "Printmaster",
  me: "M&E",
  guide: "Dialogue Guide",
};

export const ROLE_HELP_KEYS: Record<ReviewRole, TranslationKey> = {
  printmaster: "me.pmHelp",
  me: "me.meHelp",
  guide: "me.guideHelp",
};

/** Outlines on a 24 × 24 view: a waveform, stacked layers, a speech bubble. */
export const ROLE_ICON_PATHS: Record<ReviewRole, string> = {
  printmaster: "M3 12h3l2-5 3 10 2-10 2 5h6",
  me: "m12 4 8 4-8 4-8-4 8-4Zm-8 8 8 4 8-4M4 16l8 4 8-4",
  guide: "M5 5h14v10H9l-4 4V5Zm4 4h6m-6 3h4",
};

export const ISSUE_TEXT_KEYS: Record<IssueKind, TranslationKey> = {
  read: "me.read",
  format: "me.format",
  layout: "me.layout",
  layout_mismatch: "me.layoutMismatch",
  length: "me.length",
  start: "me.start",
  confirm: "me.confirm",
  range: "me.range",
};

const pad = (value: number, digits: number) => String(value).padStart(digits, "0");

/** "MM:SS.mmm" of a frame count at 48 kHz (3,000,000 → "01:02.500"); minutes grow past 99. */
export function formatSampleTime(frames: number): string {
  const ms = Math.floor(frames / (REVIEW_SAMPLE_RATE / 1000));
  const minutes = Math.floor(ms / 60000);
  const seconds = Math.floor(ms / 1000) % 60;
  return `${pad(minutes, 2)}:${pad(seconds, 2)}.${pad(ms % 1000, 3)}`;
}

function isIssueKind(value: unknown): value is IssueKind {
  return typeof value === "string" && Object.hasOwn(ISSUE_TEXT_KEYS, value);
}

function isRole(value: unknown): value is ReviewRole {
  return typeof value === "string" && Object.hasOwn(ROLE_NAMES, value);
}

/**
 * An issue record: "Role · issue text (detail)", without the parentheses for an empty detail.
 * Anything else: its text as it is (a message, a transport failure).
 */
export function reviewErrorText(error: unknown): string {
  if (error !== null && typeof error === "object" && "kind" in error && "role" in error) {
    const { kind, role } = error;
    const detail = "detail" in error && typeof error.detail === "string" ? error.detail : "";
    if (isIssueKind(kind) && isRole(role)) {
      const text = `${ROLE_NAMES[role]} · ${t(ISSUE_TEXT_KEYS[kind])}`;
      return detail === "" ? text : `${text} (${detail})`;
    }
  }
  return commandErrorText(error);
}

/** The file name of a path written with "/" or "\" separators. */
export function sourceFileName(path: string): string {
  return baseName(path.replaceAll("\\", "/"));
}
