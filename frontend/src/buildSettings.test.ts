// The build's settings as the page reads them, and the texts that name them in every language.
// This file runs as a build that sets both; the other tests run as one that sets none.
import { describe, expect, it, vi } from "vitest";

import { BUILD, readBuildSettings } from "./buildSettings";
import { TABLES } from "./i18n/tables";

vi.mock("./buildSettings", async () => (await import("./testing/configuredBuild")).configuredBuild());

describe("readBuildSettings", () => {
  it.each([
    { name: "nothing set", raw: { downloadPage: "", supportAddress: "" }, read: {} },
    {
      name: "both set",
      raw: { downloadPage: "https://d.example/downloads/#qc", supportAddress: "s@x.example" },
      read: {
        downloadPage: "https://d.example/downloads/#qc",
        downloadHost: "d.example",
        supportAddress: "s@x.example",
      },
    },
  ])("$name", ({ raw, read }) => {
    const settings = readBuildSettings(raw);
    expect(Object.fromEntries(Object.entries(settings).filter(([, value]) => value !== undefined))).toEqual(read);
  });
});

describe("texts that name a setting", () => {
  it.each(Object.entries(TABLES))("%s names the download site and the support address", (_code, table) => {
    expect(BUILD.downloadHost).toBe("www.quelt.example");
    for (const key of ["update.unreachable", "update.errGeneric", "update.download"]) {
      expect(table[key]).toContain("www.quelt.example");
    }
    for (const key of ["bugReport.fallbackCopied", "bugReport.fallbackCopyFailed"]) {
      expect(table[key]).toContain("support@quelt.example");
    }
  });
});
