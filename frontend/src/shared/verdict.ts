// The verdict roll-up of a check report, the same rule as the backend's.
import type { CheckReport, Status } from "../wire";

// Items that pass on any file and so say nothing about whether the deliverable was checked.
const PASS_DOES_NOT_COUNT = new Set(["File naming", "DAMF package"]);
// Items whose skip means the file could not be checked in full.
const SKIP_BLOCKS_PASS = new Set(["Channel count", "Delivery review"]);

export function overallVerdict(report: CheckReport | null | undefined): Status {
  if (!report) return "Skip";
  const items = report.items;
  if (items.some((item) => item.status === "Fail")) return "Fail";
  if (items.some((item) => item.status === "Warn")) return "Warn";
  const blocked = items.some((item) => item.status === "Skip" && SKIP_BLOCKS_PASS.has(item.name));
  const passed = items.some((item) => item.status === "Pass" && !PASS_DOES_NOT_COUNT.has(item.name));
  return !blocked && passed ? "Pass" : "Skip";
}

/** The pill text: the status in capitals; a skip reads "INCOMPLETE" large and "n/a" small. */
export function verdictText(status: Status, large: boolean): string {
  if (status === "Skip") return large ? "INCOMPLETE" : "n/a";
  return status.toUpperCase();
}
