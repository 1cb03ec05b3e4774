// Number, path and text formats shared by the screens.
import { isRecord } from "../backend";
import { t } from "../i18n/i18n";
import type { Analysis, IamfInfo, LoudnessReport, NonFiniteSamples, QcProbe } from "../wire";

// Loudness bases whose true peak is published with one decimal: the 5.1 renders, measured the
// way the external renderer reports them, and the renderer's own report.
function hasOneDecimalTruePeak(basis: string): boolean {
  return basis.startsWith("render-5.1-") || basis === "dolby-renderer-report";
}

function isNumber(value: number | null | undefined): value is number {
  return typeof value === "number";
}

export function formatTruePeak(value: number | null | undefined, basis: string): string {
  if (!isNumber(value)) return "n/a";
  const decimals = hasOneDecimalTruePeak(basis) ? 1 : 2;
  return `${value.toFixed(decimals)} dBTP`;
}

/** One decimal; two where one would read "-100.0" for a value that is not exactly -100. */
export function formatLevel(value: number): string {
  const text = value.toFixed(1);
  return text === "-100.0" && value !== -100 ? value.toFixed(2) : text;
}

export function formatValue(value: number | null | undefined, decimals: number, unit: string): string {
  return isNumber(value) ? `${value.toFixed(decimals)}${unit}` : "n/a";
}

/** Where the strip tool offers to save: "_nosilent" before the file's extension. */
export function stripOutputPath(path: string): string {
  const dot = path.lastIndexOf(".");
  if (dot > path.lastIndexOf("/")) return `${path.slice(0, dot)}_nosilent${path.slice(dot)}`;
  return `${path}_nosilent.wav`;
}

/** The text after the last "/", or the whole path when that is empty. */
export function baseName(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return name === "" ? path : name;
}

export function isPlainWav(probe: QcProbe): boolean {
  return probe.container === "wav" && !probe.has_chna && !probe.has_axml;
}

const IAMF_PROFILES = ["Simple", "Base", "Base-Enhanced"];

export function iamfSummary(iamf: IamfInfo): string {
  const profileNumber = iamf.primary_profile;
  const profile =
    profileNumber === null ? "?" : (IAMF_PROFILES[profileNumber] ?? `profile ${profileNumber}`);
  if (iamf.audio_elements.length === 0) return profile;
  const elements = iamf.audio_elements.map((element) => {
    const last = element.layers.at(-1);
    if (last) return last.label;
    if (element.ambisonics_order !== null) return `ambisonics ${element.ambisonics_order}`;
    return element.kind;
  });
  return `${profile} · ${elements.join(" + ")}`;
}

export function isLoudnessUnavailable(analysis: Analysis): boolean {
  const loudness = analysis.loudness;
  return (
    loudness !== null &&
    loudness.basis === "unavailable" &&
    loudness.integrated_lufs === null &&
    loudness.true_peak_dbtp === null
  );
}

/** Where a report's PCM holds NaN or infinite samples, when it does and the record is whole. */
export function nonFiniteSamples(loudness: LoudnessReport | null | undefined): NonFiniteSamples | undefined {
  return asNonFiniteSamples(loudness?.non_finite_samples);
}

/** A whole record of where NaN or infinite samples lie, as the backend writes it; none otherwise. */
export function asNonFiniteSamples(value: unknown): NonFiniteSamples | undefined {
  if (!isRecord(value)) return undefined;
  const { count, first_channel, first_secs } = value;
  if (typeof count !== "number" || typeof first_channel !== "number" || typeof first_secs !== "number") return undefined;
  return { count, first_channel, first_secs };
}

/** How many samples are NaN or infinite and where the first lies, in the page's language. */
export function nonFiniteSentence(found: NonFiniteSamples): string {
  return fillPlaceholders(t("qc.nonFinite"), {
    count: found.count,
    channel: found.first_channel + 1,
    time: found.first_secs.toFixed(3),
  });
}

/**
 * A level with one decimal, as the loudness tables of the Stereo, Album and Series screens write
 * it: "—" for no number; the minus sign U+2212 before a value below zero, even one that rounds to
 * 0.0; with `signed`, "+" before zero or more (negative zero included).
 */
export function formatOneDecimal(value: number | null | undefined, signed = false): string {
  if (typeof value !== "number" || !Number.isFinite(value)) return "—";
  const digits = Math.abs(value).toFixed(1);
  if (value < 0) return `\u2212${digits}`;
  return signed ? `+${digits}` : digits;
}

/**
 * Replaces each `{name}` whose name is a key of `values`; other placeholders stay as they are.
 * Values are inserted as plain text.
 */
export function fillPlaceholders(text: string, values: Readonly<Record<string, string | number>>): string {
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.hasOwn(values, name) ? String(values[name]) : whole,
  );
}
