// What the Stereo screen says about a measurement: the headlines about Spotify's default
// setting, and the wording of each platform row. Plain functions of the report, in the current
// language.
import type { PlatformKind, PlatformPreview, StereoReport } from "./stereoBackend";
import { t } from "../../i18n/i18n";
import { fillPlaceholders, formatOneDecimal } from "../../shared/format";

/** The platform row the headlines speak of: Spotify at its default setting. */
export const HEADLINE_PLATFORM = "spotify-normal";

/** One or two plain-language lines about how the default Spotify setting will play the master. */
export function stereoHeadlines(report: StereoReport): string[] {
  if (report.integrated_lufs === null) return [t("st.head.silent")];
  const row = report.platforms.find((platform) => platform.id === HEADLINE_PLATFORM);
  if (!row) return [];
  const values = {
    i: formatOneDecimal(report.integrated_lufs),
    tp: formatOneDecimal(report.true_peak_dbtp),
    g: formatOneDecimal(row.gain_db === null ? null : Math.abs(row.gain_db)),
    adv: formatOneDecimal(row.tp_advice_dbtp),
  };
  const lines: string[] = [];
  const limited = row.gain_limited_by_true_peak;
  switch (row.status) {
    case "turned-down":
      lines.push(fillPlaceholders(t("st.head.down"), values));
      break;
    case "turned-up":
      lines.push(fillPlaceholders(t(limited ? "st.head.upLimited" : "st.head.up"), values));
      break;
    case "unchanged":
      lines.push(fillPlaceholders(t(limited ? "st.head.blocked" : "st.head.same"), values));
      break;
    default:
      break;
  }
  if (row.master_tp_over_advice === true) lines.push(fillPlaceholders(t("st.head.tpOver"), values));
  return lines;
}

/** One cell of a platform row: its text, an optional note under it and the above-advice pill. */
export interface PlatformCell {
  text: string;
  note?: string;
  over?: boolean;
}

export interface PlatformRowView {
  name: string;
  kind: string;
  /** Reference, adjustment, true peak after and master TP vs advice; or one merged cell. */
  cells: PlatformCell[];
  host: string;
  verifiedOn: string;
}

function toleranceOf(kind: PlatformKind): number | undefined {
  return typeof kind === "string" ? undefined : kind.delivery_target.tolerance_lu;
}

export function kindText(kind: PlatformKind): string {
  const tolerance = toleranceOf(kind);
  if (tolerance === undefined) return t("st.kind.normalization");
  return fillPlaceholders(t("st.kind.delivery"), { tol: formatOneDecimal(tolerance) });
}

/**
 * The host of a web address (between "://" and the next "/", "?" or "#") when the text starts
 * with a scheme; otherwise the whole text.
 */
export function sourceHost(url: string): string {
  const match = /^[a-z][a-z0-9+.-]*:\/\/([^/?#]*)/i.exec(url);
  return match?.[1] ?? url;
}

/** The wording of one platform row; `masterTruePeak` is the master's own true peak. */
export function platformRow(row: PlatformPreview, masterTruePeak: number | null): PlatformRowView {
  const view = { name: row.name, kind: kindText(row.kind), host: sourceHost(row.source_url), verifiedOn: row.verified_on };
  if (row.status === "not-published" && row.tp_advice_dbtp === null) {
    return { ...view, cells: [{ text: t("st.notPublished") }] };
  }
  const unavailable = t(row.status === "not-measurable" ? "st.notMeasurable" : "st.notPublished");
  const level = (value: number | null, unit: string, signed = false) =>
    value === null ? unavailable : `${formatOneDecimal(value, signed)} ${unit}`;
  const tolerance = toleranceOf(row.kind);
  const upUnpublished = row.status === "turned-up" && row.positive_gain_rule === "unpublished";

  const reference: PlatformCell = { text: level(row.reference_lufs, "LUFS") };
  if (row.within_tolerance !== null && tolerance !== undefined) {
    reference.note = fillPlaceholders(t(row.within_tolerance ? "st.withinTol" : "st.outsideTol"), {
      tol: formatOneDecimal(tolerance),
    });
  }
  const adjustment: PlatformCell = { text: level(row.gain_db, "dB", true) };
  if (upUnpublished) adjustment.note = t("st.gainRuleUnpublished");
  const afterTp: PlatformCell = {
    text:
      row.true_peak_after_dbtp !== null
        ? level(row.true_peak_after_dbtp, "dBTP")
        : row.positive_gain_rule === "limiter" && row.status === "turned-up"
          ? t("st.limiter")
          : unavailable,
  };
  if (upUnpublished) afterTp.note = t("st.assumeNoLimit");
  const advice: PlatformCell =
    row.tp_advice_dbtp === null
      ? { text: unavailable }
      : {
          text: `${formatOneDecimal(masterTruePeak)} / ${formatOneDecimal(row.tp_advice_dbtp)} dBTP`,
          over: row.master_tp_over_advice === true,
        };
  return { ...view, cells: [reference, adjustment, afterTp, advice] };
}
