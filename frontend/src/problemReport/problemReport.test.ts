import { afterEach, describe, expect, it } from "vitest";

import {
  buildBugReport,
  bugReportTexts,
  formEncode,
  reportProblem,
  sendBugReport,
  type BugReportDraft,
  type ReportProblemDeps,
  type SendServices,
} from "./problemReport";
import { asBugReportMetadata, type BugReportMetadata } from "./problemReportBackend";
import { setLanguage } from "../i18n/i18n";

const METADATA: BugReportMetadata = {
  appDisplayName: "QUELT QC",
  version: "1.0.15",
  build: "1015",
  macOSVersion: "12",
  architecture: "x86_64",
};
const REPORT_ID = "3f2b8c1e-9a4d-4e7b-8c2a-1d5e6f708192";
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

/** Services that record what they were asked; each can be made to fail. */
function recorder(fail: { opener?: boolean; clipboard?: boolean } = {}) {
  const seen = { opened: [] as string[], copied: [] as string[], shown: [] as { message: string; text: string }[] };
  const services: SendServices = {
    openUrl: (url) => (fail.opener ? Promise.reject("no mail application") : (seen.opened.push(url), Promise.resolve())),
    writeClipboard: (text) => (fail.clipboard ? Promise.reject("clipboard refused") : (seen.copied.push(text), Promise.resolve())),
    showFallback: (message, text) => seen.shown.push({ message, text }),
  };
  return { seen, services };
}

function deps(overrides: Partial<ReportProblemDeps> = {}): { deps: ReportProblemDeps; seen: ReturnType<typeof recorder>["seen"] } {
  const { seen, services } = recorder();
  return {
    seen,
    deps: {
      backend: { bugReportMetadata: () => Promise.resolve({ ...METADATA }) },
      appName: () => Promise.resolve("QUELT QC (shell)"),
      appVersion: () => Promise.resolve("1.0.14"),
      language: () => "en",
      newReportId: () => REPORT_ID,
      recipient: "support@quelt.example",
      services,
      ...overrides,
    },
  };
}

/** The draft's body as it arrived at the opener. */
const sentBody = (url: string | undefined) => decodeURIComponent(url?.split("&body=")[1] ?? "");

describe("formEncode", () => {
  it.each([
    { text: "QUELT QC 1.0", encoded: "QUELT%20QC%201.0" },
    { text: "1+1", encoded: "1%2B1" },
    { text: "a*b-c.d_e", encoded: "a*b-c.d_e" },
    { text: "!'()~", encoded: "%21%27%28%29%7E" },
    { text: "line\nfeed", encoded: "line%0Afeed" },
    { text: "Übersicht", encoded: "%C3%9Cbersicht" },
    { text: "发生了什么", encoded: "%E5%8F%91%E7%94%9F%E4%BA%86%E4%BB%80%E4%B9%88" },
    { text: "🎧", encoded: "%F0%9F%8E%A7" },
    { text: "a&b=c?d#e%", encoded: "a%26b%3Dc%3Fd%23e%25" },
  ])("$text → $encoded", ({ text, encoded }) => {
    expect(formEncode(text)).toBe(encoded);
  });
});

describe("buildBugReport", () => {
  afterEach(() => setLanguage("en"));

  it("writes the English template, the facts, the mail URL and the clipboard text", () => {
    const draft = buildBugReport(
      { ...METADATA, appDisplayName: "QUELT QC Pro+", language: "en" },
      bugReportTexts(),
      REPORT_ID,
      "help@quelt.example",
    );
    const body = [
      "What happened:",
      "[Describe what you saw]",
      "",
      "What did you expect:",
      "[Describe the result you expected]",
      "",
      "Steps to reproduce:",
      "[List the steps, one per line]",
      "",
      "How often does it happen:",
      "[Every time, sometimes, or once]",
      "",
      "---",
      "App: QUELT QC Pro+",
      "Version / Build: 1.0.15 (1015)",
      "OS: 12",
      "Architecture: x86_64",
      "Language: en",
      `Report ID: ${REPORT_ID}`,
    ].join("\n");
    expect(draft).toEqual<BugReportDraft>({
      recipient: "help@quelt.example",
      subject: "[Beta Bug] QUELT QC Pro+ 1.0.15",
      body,
      mailtoURL: `mailto:help@quelt.example?subject=%5BBeta%20Bug%5D%20QUELT%20QC%20Pro%2B%201.0.15&body=${formEncode(body)}`,
      clipboardText: `To: help@quelt.example\nSubject: [Beta Bug] QUELT QC Pro+ 1.0.15\n\n${body}`,
    });
    expect(draft.mailtoURL).toContain("&body=What%20happened%3A%0A%5BDescribe%20what%20you%20saw%5D%0A%0A");
    expect(draft.mailtoURL).not.toMatch(/[+ ]/);
  });

  it("in Simplified Chinese: Chinese labels, the language cn, and the subject prefix as in English", async () => {
    setLanguage("cn");
    const { deps: cn, seen } = deps({ language: () => "cn" });
    await reportProblem(cn);
    const url = seen.opened[0] ?? "";
    expect(url.startsWith("mailto:support@quelt.example?subject=%5BBeta%20Bug%5D%20QUELT%20QC%201.0.15&body=")).toBe(true);
    const lines = sentBody(url).split("\n");
    expect(lines[0]).toBe("发生了什么:");
    expect(lines.slice(13)).toEqual([
      "应用: QUELT QC",
      "版本 / 构建: 1.0.15 (1015)",
      "操作系统: 12",
      "架构: x86_64",
      "语言: cn",
      `报告 ID: ${REPORT_ID}`,
    ]);
  });
});

describe("reportProblem", () => {
  it.each([
    {
      name: "the backend and the shell both fail",
      appName: () => Promise.reject("no shell"),
      appVersion: () => Promise.reject("no shell"),
      facts: ["App: QUELT QC", "Version / Build: unknown (unknown)", "OS: unknown", "Architecture: unknown"],
    },
    {
      name: "the backend fails, the shell answers",
      appName: () => Promise.resolve("QUELT QC (shell)"),
      appVersion: () => Promise.resolve("1.0.14"),
      facts: ["App: QUELT QC (shell)", "Version / Build: 1.0.14 (unknown)", "OS: unknown", "Architecture: unknown"],
    },
  ])("$name: the fallback facts", async ({ appName, appVersion, facts }) => {
    const { deps: failing, seen } = deps({
      backend: { bugReportMetadata: () => Promise.reject("Command bug_report_metadata not found") },
      appName,
      appVersion,
    });
    expect(await reportProblem(failing)).toBe("opened");
    expect(sentBody(seen.opened[0]).split("\n").slice(13, 17)).toEqual(facts);
  });

  it("carries the system's version from the backend on the OS line", async () => {
    const { deps: working, seen } = deps({
      backend: { bugReportMetadata: () => Promise.resolve({ ...METADATA, macOSVersion: "Debian GNU/Linux 12 (bookworm)" }) },
    });
    await reportProblem(working);
    expect(sentBody(seen.opened[0])).toContain("\nOS: Debian GNU/Linux 12 (bookworm)\n");
  });

  it("gives every report an id of its own", async () => {
    const { deps: real, seen } = deps({ newReportId: () => crypto.randomUUID() });
    await reportProblem(real);
    await reportProblem(real);
    const ids = seen.opened.map((url) => sentBody(url).split("\n").at(-1)?.replace("Report ID: ", ""));
    expect(ids).toHaveLength(2);
    for (const id of ids) expect(id).toMatch(UUID_V4);
    expect(ids[0]).not.toBe(ids[1]);
  });
});

describe("sendBugReport", () => {
  const draft = buildBugReport({ ...METADATA, language: "en" }, bugReportTexts(), REPORT_ID, "help@quelt.example");
  const texts = { fallbackCopied: "Copied.", fallbackCopyFailed: "Copy it yourself." };

  it.each([
    { name: "the mail application opens", fail: {}, outcome: "opened", copied: [], shown: [] },
    {
      name: "no mail application: copied, and the prompt says so",
      fail: { opener: true },
      outcome: "copied",
      copied: [draft.clipboardText],
      shown: [{ message: "Copied.\n\nhelp@quelt.example", text: draft.clipboardText }],
    },
    {
      name: "neither mail nor clipboard: the prompt holds the draft",
      fail: { opener: true, clipboard: true },
      outcome: "manual",
      copied: [],
      shown: [{ message: "Copy it yourself.\n\nhelp@quelt.example", text: draft.clipboardText }],
    },
  ])("$name", async ({ fail, outcome, copied, shown }) => {
    const { seen, services } = recorder(fail);
    expect(await sendBugReport(draft, texts, services)).toBe(outcome);
    expect(seen.copied).toEqual(copied);
    expect(seen.shown).toEqual(shown);
  });

  it("without a support address: the draft goes to the clipboard at once, addressed to no one", async () => {
    const bare = buildBugReport({ ...METADATA, language: "en" }, bugReportTexts(), REPORT_ID, undefined);
    expect(bare.mailtoURL).toBeUndefined();
    expect(bare.clipboardText).toBe(`Subject: [Beta Bug] QUELT QC 1.0.15\n\n${bare.body}`);
    for (const [fail, outcome, message] of [
      [{}, "copied", "Copied."],
      [{ clipboard: true }, "manual", "Copy it yourself."],
    ] as const) {
      const { seen, services } = recorder(fail);
      expect(await sendBugReport(bare, texts, services)).toBe(outcome);
      expect(seen.opened).toEqual([]);
      expect(seen.shown).toEqual([{ message, text: bare.clipboardText }]);
    }
    // This build names no address (the tests' build settings are empty), nor do its texts.
    expect(bugReportTexts().fallbackCopied).toBe("The full report draft was copied to the clipboard.");
    expect(bugReportTexts().fallbackCopyFailed).toBe("The clipboard is not available. Copy the draft below.");
  });
});

describe("asBugReportMetadata", () => {
  it("takes the five texts and refuses an answer without one", () => {
    expect(asBugReportMetadata({ ...METADATA, extra: 1 })).toEqual(METADATA);
    expect(() => asBugReportMetadata({ ...METADATA, macOSVersion: null })).toThrow(/macOSVersion/);
    expect(() => asBugReportMetadata("QUELT QC")).toThrow(/not an object/);
  });
});
