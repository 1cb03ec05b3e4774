// How the Encode screen writes its figures: times of the progress line, the bar's percentage,
// the report's numbers, and the sentence of each block.
import type { EncodeBlock } from "./encodeBackend";
import { translate } from "../../i18n/i18n";
import { fillPlaceholders } from "../../shared/format";
import { TABLES } from "../../i18n/tables";

const finite = (value: number | null | undefined): value is number =>
  typeof value === "number" && Number.isFinite(value);

/** Whole minutes ":" two-digit seconds after rounding (185.4 → "3:05"); "n/a" when unknown. */
export function formatTime(seconds: number | null | undefined): string {
  if (!finite(seconds) || seconds < 0) return "n/a";
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

/** Total minus done, at least 0, when both are finite. */
export function remainingSeconds(done: number | null, total: number | null): number | null {
  if (!finite(done) || !finite(total)) return null;
  return Math.max(0, total - done);
}

/** done / total × 100 within 0…100 when total is above 0, else 0. */
export function progressPercent(done: number | null, total: number | null): number {
  if (!finite(total) || total <= 0 || !finite(done)) return 0;
  return Math.min(100, Math.max(0, (done / total) * 100));
}

/** A number with a fixed count of decimals, "n/a" when it is missing or not finite. */
export function fixed(value: number | null | undefined, decimals: number): string {
  return finite(value) ? value.toFixed(decimals) : "n/a";
}

function placeholderValue(name: string, value: unknown): string {
  if (typeof value !== "number" || Number.isInteger(value)) return String(value);
  const decimals = name === "coarse_correlation" ? 3 : name === "at_window_seconds" ? 1 : 2;
  return value.toFixed(decimals);
}

/** Whether some language has a text for the key. */
function hasText(key: string): boolean {
  return Object.values(TABLES).some((table) => typeof table[key] === "string" && table[key] !== "");
}

/** The sentence shown for a block of the report. */
export function blockText(block: EncodeBlock): string {
  const atWindow = block.kind === "capture_dropout" && block.at_window_seconds !== null && block.at_window_seconds !== undefined;
  const key = `enc.block.${atWindow ? "capture_dropout_at" : block.kind}`;
  if (!hasText(key)) {
    return typeof block.message === "string" && block.message !== "" ? block.message : block.kind;
  }
  const values: Record<string, string> = {};
  for (const [name, value] of Object.entries(block)) {
    if (value !== null && value !== undefined) values[name] = placeholderValue(name, value);
  }
  return fillPlaceholders(translate(key), values);
}
