// The Series screen's rules: episode numbers read from file names, merging new measurements into
// a track, the season median and reference, the comparison rows with their listening cue, and
// the labels and messages of bases and errors.
import type { TranslationKey } from "../../i18n/en";
import { t } from "../../i18n/i18n";
import { isRecord } from "../../backend";
import { commandErrorText } from "../../shared/errors";
import { asNonFiniteSamples, nonFiniteSentence } from "../../shared/format";
import type { NonFiniteSamples } from "../../wire";
import { isEpisodeNumber, type SeriesEpisode, type SeriesTrack } from "./seriesStore";

/** A drop of this many LU or more from the previous episode or the reference is flagged. */
export const LISTEN_FIRST_DROP_LU = 2;

/** "EP" and the number with at least two digits: EP01, EP12, EP105. */
export function episodeLabel(number: number): string {
  return `EP${String(number).padStart(2, "0")}`;
}

/** The text after the last "/" or "\". */
export function seriesBaseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

// An e or ep at the start of the name or after a character that is not a letter or digit,
// optionally after a season part (S01, S2_), then the digits, not followed by a letter or digit.
const LATIN_EPISODE = /(?:^|[^a-z0-9])(?:s\d+[-_ ]*)?(?:ep|e)[-_ ]*(\d+)(?![a-z0-9])/i;
const CHINESE_EPISODE = /第\s*(\d+)\s*集/;

/** The episode number a file name states (Show_S02E07_mix.wav: 7; 第12集.wav: 12), if any. */
export function episodeNumberFromName(path: string): number | null {
  const name = seriesBaseName(path);
  const digits = LATIN_EPISODE.exec(name)?.[1] ?? CHINESE_EPISODE.exec(name)?.[1];
  if (digits === undefined) return null;
  const number = Number(digits);
  return isEpisodeNumber(number) ? number : null;
}

/** A pending file's number field as an episode number, or null when it is not one. */
export function pendingNumber(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const number = Number(trimmed);
  return isEpisodeNumber(number) ? number : null;
}

/**
 * The track with the measured episodes in place of stored ones of the same number, sorted by
 * number. The reference stays while its episode still has a loudness, else the median is used.
 */
export function mergeEpisodes(track: SeriesTrack, measured: readonly SeriesEpisode[]): SeriesTrack {
  const byNumber = new Map(track.episodes.map((episode) => [episode.number, episode]));
  for (const episode of measured) byNumber.set(episode.number, episode);
  const episodes = [...byNumber.values()].sort((a, b) => a.number - b.number);
  const reference =
    track.reference !== null && episodes.some((e) => e.number === track.reference && e.integrated !== null)
      ? track.reference
      : null;
  return { reference, episodes };
}

/** The median integrated loudness of the episodes that have one; none below two. */
export function seasonMedian(episodes: readonly SeriesEpisode[]): number | null {
  const levels = episodes
    .map((episode) => episode.integrated)
    .filter((level): level is number => level !== null)
    .sort((a, b) => a - b);
  if (levels.length < 2) return null;
  const middle = Math.floor(levels.length / 2);
  if (levels.length % 2 === 1) return levels[middle] ?? null;
  return ((levels[middle - 1] ?? 0) + (levels[middle] ?? 0)) / 2;
}

/**
 * The level shown above the table: the reference episode's loudness, or the season median when
 * every episode was measured on one basis (medians of different bases are not comparable).
 */
export function referenceLevel(track: SeriesTrack): number | null {
  if (track.reference !== null) {
    return track.episodes.find((episode) => episode.number === track.reference)?.integrated ?? null;
  }
  const bases = new Set(track.episodes.map((episode) => episode.basis));
  return bases.size === 1 ? seasonMedian(track.episodes) : null;
}

/**
 * a − b in LU to one decimal, halves away from zero: the sign of a − b times Math.round of
 * 10·|a − b| as a double, over 10. Measured levels are binary doubles, so a difference that
 * prints as a decimal half (1.95) may lie a hair to either side of it and round either way.
 */
export function roundedDifference(a: number | null, b: number | null): number | null {
  if (a === null || b === null) return null;
  const difference = a - b;
  const rounded = (Math.sign(difference) * Math.round(Math.abs(difference) * 10)) / 10;
  return rounded === 0 ? 0 : rounded;
}

export interface SeriesRow extends SeriesEpisode {
  againstPrevious: number | null;
  againstReference: number | null;
  /** A drop of at least LISTEN_FIRST_DROP_LU: listen to this one first. */
  review: boolean;
}

/**
 * One row per episode in number order, each compared with the episode numbered one below (same
 * basis only) and with the reference: the chosen episode when it has the row's basis, else the
 * median of the episodes measured on the row's basis.
 */
export function comparisonRows(track: SeriesTrack): SeriesRow[] {
  const episodes = [...track.episodes].sort((a, b) => a.number - b.number);
  const byNumber = new Map(episodes.map((episode) => [episode.number, episode]));
  const medians = new Map<string, number | null>();
  if (track.reference === null) {
    for (const basis of new Set(episodes.map((episode) => episode.basis))) {
      medians.set(basis, seasonMedian(episodes.filter((episode) => episode.basis === basis)));
    }
  }
  const chosen = track.reference === null ? undefined : byNumber.get(track.reference);
  return episodes.map((episode) => {
    const previous = byNumber.get(episode.number - 1);
    const referenceValue =
      track.reference === null
        ? (medians.get(episode.basis) ?? null)
        : chosen !== undefined && chosen.basis === episode.basis
          ? chosen.integrated
          : null;
    const againstPrevious =
      previous !== undefined && previous.basis === episode.basis
        ? roundedDifference(episode.integrated, previous.integrated)
        : null;
    const againstReference = roundedDifference(episode.integrated, referenceValue);
    const review = [againstPrevious, againstReference].some(
      (difference) => difference !== null && difference <= -LISTEN_FIRST_DROP_LU,
    );
    return { ...episode, againstPrevious, againstReference, review };
  });
}

/** How the table names an Atmos episode's basis. */
export function basisLabel(basis: string): string {
  if (basis.startsWith("renderer:")) return `Dolby Renderer · ${basis.split(":").slice(1).join(" / ")}`;
  if (basis.startsWith("render-")) return `${t("series.internal")} · ${basis.slice("render-".length)}`;
  if (basis === "atmos-rerender-51") return t("series.atmosRerender");
  if (basis === "surround-51") return "5.1 PCM";
  return "2.0 PCM";
}

const ERROR_WORDS = new Map<string, TranslationKey>([
  ["layout", "series.layoutError"],
  ["pcm", "series.pcmError"],
  ["adm", "series.admError"],
  ["render", "series.renderError"],
  ["report", "series.reportError"],
]);

/** A message of the screen: a failed step, or a file that failed to measure and why. */
export interface SeriesMessage {
  file?: string;
  key: TranslationKey;
  /** Where NaN or infinite samples lie that kept the file from being measured. */
  nonFinite?: NonFiniteSamples;
}

/**
 * The message of a failed measurement (of `file`), listing or dialog, with where NaN or infinite
 * samples lie when they kept the measurement from being made. Only the whole text of a
 * measurement's error word counts: a stereo measurement's sentence that mentions "ADM" is a file
 * error.
 */
export function seriesFailure(file: string | undefined, error: unknown): SeriesMessage {
  const record = isRecord(error) ? error : undefined;
  const text = typeof record?.error === "string" ? record.error : commandErrorText(error);
  const message: SeriesMessage = { key: ERROR_WORDS.get(text) ?? "series.fileError" };
  if (file !== undefined) message.file = file;
  const nonFinite = asNonFiniteSamples(record?.non_finite_samples);
  if (nonFinite !== undefined) message.nonFinite = nonFinite;
  return message;
}

/** Two sentences as one text: after a full-width full stop (Chinese, Japanese) no space follows. */
function sentencesJoined(first: string, second: string): string {
  return /[。！？]$/.test(first) ? `${first}${second}` : `${first} ${second}`;
}

/** A message's text in the page's language: the file, the message, and where such samples lie. */
export function seriesMessageText(message: SeriesMessage): string {
  const text = message.nonFinite ? sentencesJoined(t(message.key), nonFiniteSentence(message.nonFinite)) : t(message.key);
  return message.file ? `${message.file} · ${text}` : text;
}
