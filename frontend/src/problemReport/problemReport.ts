// "Report a Problem…": a mail draft to the support address with a template for the user to fill
// in and the facts support needs (application, version and build, system, architecture, UI
// language and a fresh report id). The draft opens in the mail application; failing that it is
// copied to the clipboard, and failing that too it is shown for copying by hand. A build without
// a support address goes to the clipboard at once. Nothing is sent by the application itself.
import type { BugReportMetadata, ProblemReportBackend } from "./problemReportBackend";
import type { TranslationKey } from "../i18n/en";
import { t } from "../i18n/i18n";

/** The template's texts, each the translation of "bugReport." and its name. */
export const BUG_REPORT_TEXT_NAMES = [
  "whatHappened",
  "whatHappenedPrompt",
  "expected",
  "expectedPrompt",
  "steps",
  "stepsPrompt",
  "frequency",
  "frequencyPrompt",
  "app",
  "versionBuild",
  "macOS",
  "architecture",
  "language",
  "reportID",
  "fallbackCopied",
  "fallbackCopyFailed",
] as const;

export type BugReportTexts = Record<(typeof BUG_REPORT_TEXT_NAMES)[number], string>;

/** The installation's facts and the UI language code ("en", "cn", …). */
export interface BugReportFacts extends BugReportMetadata {
  language: string;
}

export interface BugReportDraft {
  /** The support address; none when the build names none. */
  recipient?: string;
  subject: string;
  body: string;
  /** The mail draft to the recipient; none without one. */
  mailtoURL?: string;
  clipboardText: string;
}

/** The template's texts in the current language. */
export function bugReportTexts(): BugReportTexts {
  const texts = {} as BugReportTexts;
  for (const name of BUG_REPORT_TEXT_NAMES) texts[name] = t(`bugReport.${name}` as TranslationKey);
  return texts;
}

const isKept = (byte: number) =>
  (byte >= 0x41 && byte <= 0x5a) || // A-Z
  (byte >= 0x61 && byte <= 0x7a) || // a-z
  (byte >= 0x30 && byte <= 0x39) || // 0-9
  byte === 0x2a || // *
  byte === 0x2d || // -
  byte === 0x2e || // .
  byte === 0x5f; // _

/**
 * A form field's value as an HTML form encodes it, except that a space is %20 and never "+":
 * ASCII letters, digits and "*-._" stay; every other byte of the UTF-8 text becomes %XX in
 * capital hexadecimal. (`encodeURIComponent` would leave "!'()~" as they are.)
 */
export function formEncode(text: string): string {
  let encoded = "";
  for (const byte of new TextEncoder().encode(text)) {
    encoded += isKept(byte) ? String.fromCharCode(byte) : `%${byte.toString(16).toUpperCase().padStart(2, "0")}`;
  }
  return encoded;
}

export function buildBugReport(
  facts: BugReportFacts,
  texts: BugReportTexts,
  reportId: string,
  recipient: string | undefined,
): BugReportDraft {
  // The subject is the same in every language, so support can sort the mail by it.
  const subject = `[Beta Bug] ${facts.appDisplayName} ${facts.version}`;
  const question = (label: string, prompt: string) => [`${label}:`, `[${prompt}]`, ""];
  const body = [
    ...question(texts.whatHappened, texts.whatHappenedPrompt),
    ...question(texts.expected, texts.expectedPrompt),
    ...question(texts.steps, texts.stepsPrompt),
    ...question(texts.frequency, texts.frequencyPrompt),
    "---",
    `${texts.app}: ${facts.appDisplayName}`,
    `${texts.versionBuild}: ${facts.version} (${facts.build})`,
    `${texts.macOS}: ${facts.macOSVersion}`,
    `${texts.architecture}: ${facts.architecture}`,
    `${texts.language}: ${facts.language}`,
    `${texts.reportID}: ${reportId}`,
  ].join("\n");
  const headed = `Subject: ${subject}\n\n${body}`;
  if (recipient === undefined) return { subject, body, clipboardText: headed };
  return {
    recipient,
    subject,
    body,
    mailtoURL: `mailto:${recipient}?subject=${formEncode(subject)}&body=${formEncode(body)}`,
    clipboardText: `To: ${recipient}\n${headed}`,
  };
}

export type SendOutcome = "opened" | "copied" | "manual";

export interface SendServices {
  /** Opens a URL with the default application (the shell's opener). */
  openUrl(url: string): Promise<void>;
  writeClipboard(text: string): Promise<void>;
  /** The page's prompt window: a message, and a text field holding `text` for copying. */
  showFallback(message: string, text: string): void;
}

/** Opens the draft in the mail application, else copies it, else shows it; no step is retried. */
export async function sendBugReport(
  draft: BugReportDraft,
  texts: Pick<BugReportTexts, "fallbackCopied" | "fallbackCopyFailed">,
  services: SendServices,
): Promise<SendOutcome> {
  if (draft.mailtoURL !== undefined) {
    try {
      await services.openUrl(draft.mailtoURL);
      return "opened";
    } catch {
      // no mail application: the clipboard
    }
  }
  const fallback = (text: string) =>
    services.showFallback(draft.recipient === undefined ? text : `${text}\n\n${draft.recipient}`, draft.clipboardText);
  try {
    await services.writeClipboard(draft.clipboardText);
  } catch {
    fallback(texts.fallbackCopyFailed);
    return "manual";
  }
  fallback(texts.fallbackCopied);
  return "copied";
}

export interface ReportProblemDeps {
  backend: ProblemReportBackend;
  /** The shell's application name and version, for when the backend cannot answer. */
  appName(): Promise<string>;
  appVersion(): Promise<string>;
  /** The UI language code. */
  language(): string;
  /** A fresh random (version 4) UUID. */
  newReportId(): string;
  /** The support address, a setting of the build; without one the draft goes to the clipboard. */
  recipient?: string;
  services: SendServices;
}

/** The installation's facts; each source that fails gives its fallback, never an error. */
export async function gatherFacts(deps: ReportProblemDeps, language: string): Promise<BugReportFacts> {
  try {
    return { ...(await deps.backend.bugReportMetadata()), language };
  } catch {
    return {
      appDisplayName: await deps.appName().catch(() => "QUELT QC"),
      version: await deps.appVersion().catch(() => "unknown"),
      build: "unknown",
      macOSVersion: "unknown",
      architecture: "unknown",
      language,
    };
  }
}

/** Gathers the facts and the texts, builds the draft and sends it; nothing is reported as an error. */
export async function reportProblem(deps: ReportProblemDeps): Promise<SendOutcome> {
  // Texts and language as they are when the report starts.
  const texts = bugReportTexts();
  const language = deps.language();
  const facts = await gatherFacts(deps, language);
  return sendBugReport(buildBugReport(facts, texts, deps.newReportId(), deps.recipient), texts, deps.services);
}
