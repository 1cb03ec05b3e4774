// The Series data as the page keeps it in local storage: seasons, each with three delivery
// versions (track kinds) of measured episodes. Every load checks the whole record; a record that
// fails is never overwritten, so measurements kept by another version of the page survive.
import { readStoredStrictly, STORAGE_KEYS, tryWriteStored } from "../../shared/storage";

export type TrackKind = "stereo" | "surround" | "atmos";
export const TRACK_KINDS: readonly TrackKind[] = ["stereo", "surround", "atmos"];

/** One measured episode. Levels are stored as measured, unrounded. */
export interface SeriesEpisode {
  /** A positive safe integer, unique within its track. */
  number: number;
  fileName: string;
  /** Integrated loudness, LUFS; null when not measurable. */
  integrated: number | null;
  /** True peak, dBTP. */
  peak: number | null;
  /** Loudness range, LU. */
  range: number | null;
  basis: string;
}

export interface SeriesTrack {
  /** The reference episode's number; null compares with the season median. */
  reference: number | null;
  /** Sorted by number, ascending. */
  episodes: SeriesEpisode[];
}

export interface SeriesSeason {
  name: string;
  tracks: Record<TrackKind, SeriesTrack>;
}

export interface SeriesStore {
  selected: string | null;
  seasons: SeriesSeason[];
}

export const EMPTY_STORE: SeriesStore = { selected: null, seasons: [] };

export function emptyTrack(): SeriesTrack {
  return { reference: null, episodes: [] };
}

export function newSeason(name: string): SeriesSeason {
  return { name, tracks: { stereo: emptyTrack(), surround: emptyTrack(), atmos: emptyTrack() } };
}

/** The stereo measurement's basis word. */
export const STEREO_BASIS = "stereo-direct";

/** Whether a measurement basis belongs to the track kind. */
export function isAllowedBasis(kind: TrackKind, basis: string): boolean {
  switch (kind) {
    case "stereo":
      return basis === STEREO_BASIS;
    case "surround":
      return basis === "surround-51";
    case "atmos":
      return basis === "atmos-rerender-51" || basis.startsWith("render-") || /^renderer:[^:]+:[^:]+$/.test(basis);
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/**
 * Exactly these keys. A key this page does not know comes from a newer version of it, whose
 * data would be lost if this one saved over it.
 */
function hasKeys(record: Record<string, unknown>, keys: readonly string[]): boolean {
  const own = Object.keys(record);
  return own.length === keys.length && keys.every((key) => Object.hasOwn(record, key));
}

export function isEpisodeNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value > 0;
}

function isLevel(value: unknown): value is number | null {
  return value === null || (typeof value === "number" && Number.isFinite(value));
}

const EPISODE_KEYS = ["number", "fileName", "integrated", "peak", "range", "basis"] as const;

export function isValidEpisode(kind: TrackKind, value: unknown): value is SeriesEpisode {
  return (
    isRecord(value) &&
    hasKeys(value, EPISODE_KEYS) &&
    isEpisodeNumber(value.number) &&
    typeof value.fileName === "string" &&
    isLevel(value.integrated) &&
    isLevel(value.peak) &&
    isLevel(value.range) &&
    typeof value.basis === "string" &&
    isAllowedBasis(kind, value.basis)
  );
}

export function isValidTrack(kind: TrackKind, value: unknown): value is SeriesTrack {
  if (!isRecord(value) || !hasKeys(value, ["reference", "episodes"]) || !Array.isArray(value.episodes)) return false;
  const episodes: unknown[] = value.episodes;
  if (!episodes.every((episode) => isValidEpisode(kind, episode))) return false;
  const valid = episodes as SeriesEpisode[];
  const numbers = new Set(valid.map((episode) => episode.number));
  if (numbers.size !== valid.length) return false;
  const reference = value.reference;
  return reference === null || valid.some((episode) => episode.number === reference && episode.integrated !== null);
}

export function isValidStore(value: unknown): value is SeriesStore {
  if (!isRecord(value) || !hasKeys(value, ["selected", "seasons"]) || !Array.isArray(value.seasons)) return false;
  const names = new Set<string>();
  for (const season of value.seasons as unknown[]) {
    if (!isRecord(season) || !hasKeys(season, ["name", "tracks"])) return false;
    if (typeof season.name !== "string" || season.name.trim() === "" || names.has(season.name)) return false;
    names.add(season.name);
    const tracks = season.tracks;
    if (!isRecord(tracks) || !hasKeys(tracks, TRACK_KINDS)) return false;
    if (!TRACK_KINDS.every((kind) => isValidTrack(kind, tracks[kind]))) return false;
  }
  return value.selected === null || (typeof value.selected === "string" && names.has(value.selected));
}

/**
 * The version-1 record (one stereo list per season) in the version-2 form: each season's old
 * reference and episodes become its stereo track, the episodes measured on the stereo basis.
 * Anything that is not a version-1 record is handed back for the check to refuse.
 */
export function migrateVersion1(value: unknown): unknown {
  if (!isRecord(value) || !Array.isArray(value.seasons)) return value;
  const seasons = (value.seasons as unknown[]).map((season) => {
    if (!isRecord(season)) return season;
    const episodes = Array.isArray(season.episodes)
      ? (season.episodes as unknown[]).map((episode) =>
          isRecord(episode)
            ? {
                number: episode.number,
                fileName: episode.fileName,
                integrated: episode.integrated,
                peak: episode.peak,
                range: episode.range,
                basis: STEREO_BASIS,
              }
            : episode,
        )
      : season.episodes;
    return {
      name: season.name,
      tracks: { stereo: { reference: season.reference, episodes }, surround: emptyTrack(), atmos: emptyTrack() },
    };
  });
  return { selected: value.selected, seasons };
}

export type LoadResult = { ok: true; store: SeriesStore } | { ok: false; error: string };

const INVALID: LoadResult = { ok: false, error: "Invalid Series data" };

/**
 * The stored record: the version-2 key, else the version-1 key migrated (in memory only; the
 * first save writes it under the version-2 key and leaves the old key alone), else an empty
 * store. Unreadable storage, text that is not JSON, or a record that fails the check fail.
 */
export function loadSeriesStore(read: (key: string) => string | null = readStoredStrictly): LoadResult {
  let parsed: unknown;
  try {
    const current = read(STORAGE_KEYS.series);
    const text = current ?? read(STORAGE_KEYS.seriesV1);
    if (text === null) return { ok: true, store: EMPTY_STORE };
    parsed = JSON.parse(text);
    if (current === null) parsed = migrateVersion1(parsed);
  } catch {
    return INVALID;
  }
  return isValidStore(parsed) ? { ok: true, store: parsed } : INVALID;
}

/** The record as stored: keys in their fixed order, whatever order the store holds them in. */
export function seriesStoreText(store: SeriesStore): string {
  const track = (t: SeriesTrack) => ({
    reference: t.reference,
    episodes: t.episodes.map((e) => ({
      number: e.number,
      fileName: e.fileName,
      integrated: e.integrated,
      peak: e.peak,
      range: e.range,
      basis: e.basis,
    })),
  });
  return JSON.stringify({
    selected: store.selected,
    seasons: store.seasons.map((season) => ({
      name: season.name,
      tracks: {
        stereo: track(season.tracks.stereo),
        surround: track(season.tracks.surround),
        atmos: track(season.tracks.atmos),
      },
    })),
  });
}

/** Saves the whole store under the version-2 key; false when storage refuses it. */
export function saveSeriesStore(
  store: SeriesStore,
  write: (key: string, value: string) => boolean = tryWriteStored,
): boolean {
  return write(STORAGE_KEYS.series, seriesStoreText(store));
}
