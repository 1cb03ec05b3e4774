import { describe, expect, it } from "vitest";

import { overallVerdict, verdictText } from "./verdict";
import type { CheckItem, Status } from "../wire";

const item = (name: string, status: Status): CheckItem => ({ name, status, expected: "", actual: "", note: "" });

describe("overallVerdict", () => {
  const cases: { name: string; items: CheckItem[] | null; verdict: Status }[] = [
    { name: "no report", items: null, verdict: "Skip" },
    { name: "a report without items", items: [], verdict: "Skip" },
    { name: "any fail wins", items: [item("Loudness", "Pass"), item("True peak", "Warn"), item("Format", "Fail")], verdict: "Fail" },
    { name: "a warn without fails", items: [item("Loudness", "Pass"), item("True peak", "Warn")], verdict: "Warn" },
    { name: "a real pass", items: [item("Loudness", "Pass"), item("Object count", "Skip")], verdict: "Pass" },
    { name: "only File naming passes", items: [item("File naming", "Pass"), item("Loudness", "Skip")], verdict: "Skip" },
    { name: "only DAMF package passes", items: [item("DAMF package", "Pass")], verdict: "Skip" },
    { name: "Channel count skipped", items: [item("Loudness", "Pass"), item("Channel count", "Skip")], verdict: "Skip" },
    { name: "Delivery review skipped", items: [item("Loudness", "Pass"), item("Delivery review", "Skip")], verdict: "Skip" },
    { name: "a warn beats a blocking skip", items: [item("Channel count", "Skip"), item("Loudness", "Warn")], verdict: "Warn" },
  ];
  it.each(cases)("$name gives $verdict", ({ items, verdict }) => {
    const report = items === null ? null : { spec_id: "x", spec_name: "X", items };
    expect(overallVerdict(report)).toBe(verdict);
  });
});

describe("verdictText", () => {
  it.each([
    { status: "Pass" as const, large: true, text: "PASS" },
    { status: "Warn" as const, large: false, text: "WARN" },
    { status: "Fail" as const, large: false, text: "FAIL" },
    { status: "Skip" as const, large: true, text: "INCOMPLETE" },
    { status: "Skip" as const, large: false, text: "n/a" },
  ])("$status (large $large) reads $text", ({ status, large, text }) => {
    expect(verdictText(status, large)).toBe(text);
  });
});
