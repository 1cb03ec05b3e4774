// What one row of a folder run shows: its verdict, its layout or error, its level and true peak,
// and the counts of the summary line under the table.
import type { BatchRow } from "./qcBackend";
import { t } from "../../i18n/i18n";
import { formatTruePeak, nonFiniteSamples } from "../../shared/format";
import { overallVerdict } from "../../shared/verdict";
import type { Status } from "../../wire";

/** A file that failed is a fail; an analysed one rolls its checks up; anything else is a skip. */
export function rowVerdict(row: BatchRow): Status {
  if (row.error !== null) return "Fail";
  if (row.analysis) return overallVerdict(row.analysis.report);
  return "Skip";
}

export interface BatchCounts {
  pass: number;
  warn: number;
  fail: number;
}

/** Rows per verdict; skipped rows are not counted. */
export function batchCounts(rows: readonly BatchRow[]): BatchCounts {
  const counts: BatchCounts = { pass: 0, warn: 0, fail: 0 };
  for (const row of rows) {
    const verdict = rowVerdict(row);
    if (verdict === "Pass") counts.pass += 1;
    else if (verdict === "Warn") counts.warn += 1;
    else if (verdict === "Fail") counts.fail += 1;
  }
  return counts;
}

/** The third cell: the error text, else the layout ("12ch · 10bed/2obj"), else nothing. */
export function rowDetail(row: BatchRow): string {
  if (row.error !== null) return row.error;
  const probe = row.analysis?.probe;
  if (!probe) return "";
  return `${probe.channels}ch · ${probe.beds.length}bed/${probe.objects.length}obj`;
}

/** The integrated level with one decimal, nothing when it was not measured, or why it cannot be. */
export function rowLoudness(row: BatchRow): string {
  if (nonFiniteSamples(row.analysis?.loudness)) return t("st.notMeasurable");
  const lufs = row.analysis?.loudness?.integrated_lufs;
  return typeof lufs === "number" ? `${lufs.toFixed(1)} LUFS` : "";
}

/** The true peak in the decimals of its basis, nothing when it was not measured, or why it cannot be. */
export function rowTruePeak(row: BatchRow): string {
  const loudness = row.analysis?.loudness;
  if (nonFiniteSamples(loudness)) return t("st.notMeasurable");
  if (!loudness || typeof loudness.true_peak_dbtp !== "number") return "";
  return formatTruePeak(loudness.true_peak_dbtp, loudness.basis);
}
