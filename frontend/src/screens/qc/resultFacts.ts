// What the QC result view says about one analysis: the fact texts, the basis label, the
// banners and stamps that apply, the trim meters and the authenticity badge. Pure functions of
// the analysis record, so the view only lays them out.
import { countedText, t } from "../../i18n/i18n";
import type { TranslationKey } from "../../i18n/en";
import { oneOf } from "../../backend";
import { fillPlaceholders, formatValue, isLoudnessUnavailable, isPlainWav, nonFiniteSamples, nonFiniteSentence } from "../../shared/format";
import { CHANNEL_ORDERS, type Analysis, type AtmosTrims, type DbmdInfo, type LoudnessReport, type QcProbe, type SpecRow } from "../../wire";

const nonZero = (value: number | null | undefined): value is number => typeof value === "number" && value !== 0;

export function formatSampleRate(value: number | null | undefined): string {
  return nonZero(value) ? `${value} Hz` : "n/a";
}

export function formatBitDepth(value: number | null | undefined): string {
  return nonZero(value) ? `${value}-bit` : "n/a";
}

export function formatDuration(value: number | null | undefined): string {
  return nonZero(value) ? `${value.toFixed(1)} s` : "n/a";
}

/** "10 bed · 118 obj (dynamic)": the dynamic flag only when the probe knows it. */
export function admFact(probe: QcProbe): string {
  const counts = `${probe.beds.length} bed · ${probe.objects.length} obj`;
  if (probe.is_dynamic === true) return `${counts} (${t("adm.dynamic")})`;
  if (probe.is_dynamic === false) return `${counts} (${t("adm.static")})`;
  return counts;
}

// The measurement bases by the names users know them from; not translated.
const BASIS_LABELS: Readonly<Record<string, string>> = {
  "dolby-renderer-report": "Dolby Renderer",
  "render-5.1-bed": "QUELT 5.1 bed",
  "render-5.1-bed-96k": "QUELT 5.1 bed (96 kHz)",
  "render-5.1-bed-prologic": "QUELT 5.1 bed Pro Logic IIx",
  "render-5.1-bed-prologic-96k": "QUELT 5.1 bed Pro Logic IIx (96 kHz)",
  "render-5.1-bed-fold": "QUELT 5.1 bed downmix",
  "render-5.1-bed-fold-96k": "QUELT 5.1 bed downmix (96 kHz)",
  "render-5.1-static": "QUELT 5.1 static",
  "render-5.1-static-96k": "QUELT 5.1 static (96 kHz)",
  "render-5.1-motion": "QUELT 5.1 motion",
  "render-5.1-motion-96k": "QUELT 5.1 motion (96 kHz)",
  "render-7.1.4": "QUELT 7.1.4",
  "source-bed": "Source PCM",
};

export function basisLabel(basis: string): string {
  return Object.hasOwn(BASIS_LABELS, basis) ? (BASIS_LABELS[basis] ?? basis) : t("banner.basisUnavailable.title");
}

/** "channel 4" or "channels 7–10, 12": 1-based numbers, runs of three or more as ranges. */
export function channelList(channels: readonly number[]): string {
  const parts: string[] = [];
  for (let i = 0; i < channels.length; ) {
    let last = i;
    while (last + 1 < channels.length && channels[last + 1] === (channels[last] ?? 0) + 1) last += 1;
    const first = (channels[i] ?? 0) + 1;
    if (last - i >= 2) {
      parts.push(`${first}\u2013${(channels[last] ?? 0) + 1}`);
      i = last + 1;
    } else {
      parts.push(String(first));
      i += 1;
    }
  }
  return fillPlaceholders(countedText("qc.channels", channels.length), { numbers: parts.join(", ") });
}

const ORDER_KEYS = {
  "channel-mask": "qc.channels.mask",
  bed: "qc.channels.bed",
  "bus-7.1.4": "qc.channels.bus714",
} as const satisfies Record<(typeof CHANNEL_ORDERS)[number], TranslationKey>;

/**
 * How a plain file's channels were placed in the loudness sum, and which were left out and why;
 * none for an ADM master, a render or an order this page does not know.
 */
export function sourceChannelsLine(loudness: LoudnessReport | null): string | undefined {
  const placed = loudness?.source_channels;
  const order = oneOf(CHANNEL_ORDERS, placed?.order);
  if (!placed || order === undefined) return undefined;
  const leftOut: string[] = [];
  if (placed.lfe.length > 0) leftOut.push(fillPlaceholders(t("qc.channels.lfe"), { channels: channelList(placed.lfe) }));
  if (placed.no_speaker.length > 0) {
    const why = order === "channel-mask" ? "qc.channels.noSpeaker" : "qc.channels.pastBed";
    leftOut.push(fillPlaceholders(t(why), { channels: channelList(placed.no_speaker) }));
  }
  const sum =
    leftOut.length === 0
      ? t("qc.channels.all")
      : fillPlaceholders(t("qc.channels.leftOut"), { list: leftOut.join(t("qc.channels.sep")) });
  return fillPlaceholders(t("qc.channels.line"), { order: t(ORDER_KEYS[order]), sum });
}

/** A figure of the loudness meters, or "not measurable" when the PCM holds NaN or infinity. */
export function loudnessFigure(loudness: LoudnessReport, figure: string): string {
  return nonFiniteSamples(loudness) ? t("st.notMeasurable") : figure;
}

/** How many samples are NaN or infinite and where the first lies; none when no sample is. */
export function nonFiniteLine(loudness: LoudnessReport | null): string | undefined {
  const found = nonFiniteSamples(loudness);
  return found && nonFiniteSentence(found);
}

/** A run of a marked-up text: the parts between a pair of "**" are bold. */
export interface TextRun {
  text: string;
  bold: boolean;
}

/**
 * Splits "Not an **Atmos Master**" into plain and bold runs, to be laid out as text nodes and
 * <strong> elements; a translated text never becomes markup. A "**" without its partner stays
 * as it is.
 */
export function markupRuns(text: string): TextRun[] {
  const runs: TextRun[] = [];
  let rest = text;
  for (;;) {
    const open = rest.indexOf("**");
    const close = open < 0 ? -1 : rest.indexOf("**", open + 2);
    if (close < 0) break;
    if (open > 0) runs.push({ text: rest.slice(0, open), bold: false });
    runs.push({ text: rest.slice(open + 2, close), bold: true });
    rest = rest.slice(close + 2);
  }
  if (rest !== "") runs.push({ text: rest, bold: false });
  return runs;
}

/** A plain WAV counts as a deliverable only on a Netflix spec that accepts PCM. */
function isUnwantedPlainWav(probe: QcProbe, spec: SpecRow | undefined): boolean {
  return isPlainWav(probe) && spec?.netflix_accepts_pcm !== true;
}

export function stampKeys(probe: QcProbe, spec: SpecRow | undefined): TranslationKey[] {
  const keys: TranslationKey[] = [];
  if (probe.container === "mp4") keys.push("stamp.notDeliverable");
  if (isUnwantedPlainWav(probe, spec)) keys.push("stamp.notAtmos");
  return keys;
}

export interface Banner {
  title: string;
  body: string;
}

export function warningBanners(probe: QcProbe, spec: SpecRow | undefined): Banner[] {
  const banners: Banner[] = [];
  if (isUnwantedPlainWav(probe, spec)) {
    banners.push({ title: t("banner.notAdm.title"), body: t("banner.notAdm.body") });
  }
  if (probe.container === "mp4") banners.push({ title: t("banner.mp4.title"), body: t("banner.mp4.body") });
  return banners;
}

/** The banner of a loudness record on the basis "unavailable"; none on any other basis. */
export function unavailableBanner(analysis: Analysis): Banner | undefined {
  const loudness = analysis.loudness;
  if (!loudness || loudness.basis !== "unavailable") return undefined;
  const error = loudness.basis_error ? ` - ${loudness.basis_error}` : "";
  const [title, body] = isLoudnessUnavailable(analysis)
    ? (["banner.measureFailed.title", "banner.measureFailed.body"] as const)
    : (["banner.basisUnavailable.title", "banner.basisUnavailable.body"] as const);
  return { title: t(title), body: fillPlaceholders(t(body), { error }) };
}

/** The Dialnorm meter's value, when the metadata carries a dialogue level other than 0. */
export function dialnormText(dbmd: DbmdInfo | null): string | undefined {
  const value = dbmd?.dialnorm_db;
  return nonZero(value) ? formatValue(value, 0, " dB") : undefined;
}

export interface Meter {
  label: string;
  value: string;
}

/**
 * One "Trims" meter when every trim is automatic, else one meter per manual block, labelled by
 * its layout or by its slot among all blocks ("slot 4").
 */
export function trimMeters(trims: AtmosTrims): Meter[] {
  if (trims.all_automatic) return [{ label: t("meter.trims"), value: t("meter.automatic") }];
  return trims.blocks.flatMap((block, index) =>
    block.mode === "manual"
      ? [
          {
            label: block.layout ?? `slot ${index + 1}`,
            value: `S ${formatValue(block.surround_db, 2, "")} / H ${formatValue(block.height_db, 2, "")} dB`,
          },
        ]
      : [],
  );
}

export function authenticityBadgeKey(verdict: string): TranslationKey {
  if (verdict === "likely-discrete") return "auth.discrete";
  if (verdict === "likely-synthetic") return "auth.synthetic";
  return "auth.inconclusive";
}

export function combTooltip(prominence: number | null, delayMs: number | null): string {
  return `comb prominence ${formatValue(prominence, 2, "")} · delay ${formatValue(delayMs, 1, "")} ms`;
}

/** The last section: the object map, the line that says there are none, or nothing. */
export function objectSection(probe: QcProbe): "map" | "none" | "absent" {
  if (probe.objects.length > 0) return "map";
  return isPlainWav(probe) || probe.container === "iamf" ? "absent" : "none";
}

export function hasRendererRow(probe: QcProbe): boolean {
  return probe.has_axml && probe.has_chna;
}
