import { describe, expect, it } from "vitest";

import {
  isAllowedBasis,
  loadSeriesStore,
  newSeason,
  saveSeriesStore,
  seriesStoreText,
  type SeriesEpisode,
  type SeriesStore,
  type TrackKind,
} from "./seriesStore";

const V2 = "quelt-qc-series-v2";
const V1 = "quelt-qc-series-v1";

const episode = (number: number, integrated: number | null, basis = "stereo-direct"): SeriesEpisode => ({
  number,
  fileName: `ep${number}.wav`,
  integrated,
  peak: -1.5,
  range: 6.2,
  basis,
});

/** A valid store: one season whose three tracks hold an episode each, the stereo one the reference. */
function validStore(): SeriesStore {
  const season = newSeason("Show S1");
  season.tracks.stereo = { reference: 1, episodes: [episode(1, -24), episode(2, -23.4)] };
  season.tracks.surround = { reference: null, episodes: [episode(1, -27, "surround-51")] };
  season.tracks.atmos = {
    reference: null,
    episodes: [
      episode(1, -26, "atmos-rerender-51"),
      episode(2, -25, "render-5.1-bed"),
      episode(3, null, "renderer:5.2.1:1.7"),
    ],
  };
  return { selected: "Show S1", seasons: [season] };
}

/** Reads from a fixed set of keys. */
const reader = (entries: Record<string, string>) => (key: string) => entries[key] ?? null;

describe("loadSeriesStore", () => {
  it("gives an empty store when neither key is there", () => {
    expect(loadSeriesStore(reader({}))).toEqual({ ok: true, store: { selected: null, seasons: [] } });
  });

  it("reads a valid record as it was saved", () => {
    const store = validStore();
    expect(loadSeriesStore(reader({ [V2]: seriesStoreText(store) }))).toEqual({ ok: true, store });
  });

  it("moves a version-1 record's episodes into stereo tracks on the stereo basis", () => {
    const v1 = {
      selected: "Old",
      seasons: [
        {
          name: "Old",
          reference: 2,
          episodes: [
            { number: 1, fileName: "a.wav", integrated: -23, peak: -1, range: 5 },
            { number: 2, fileName: "b.wav", integrated: -24, peak: null, range: null },
          ],
        },
      ],
    };
    const loaded = loadSeriesStore(reader({ [V1]: JSON.stringify(v1) }));
    expect(loaded.ok).toBe(true);
    if (!loaded.ok) return;
    const season = loaded.store.seasons[0];
    expect(loaded.store.selected).toBe("Old");
    expect(season?.tracks.stereo.reference).toBe(2);
    expect(season?.tracks.stereo.episodes.map((e) => [e.fileName, e.basis])).toEqual([
      ["a.wav", "stereo-direct"],
      ["b.wav", "stereo-direct"],
    ]);
    expect(season?.tracks.surround).toEqual({ reference: null, episodes: [] });
    expect(season?.tracks.atmos).toEqual({ reference: null, episodes: [] });
  });

  it("reads the version-2 key alone once it exists", () => {
    const store = validStore();
    const loaded = loadSeriesStore(reader({ [V2]: seriesStoreText(store), [V1]: "not json" }));
    expect(loaded).toEqual({ ok: true, store });
  });

  // Each case breaks one rule of a valid record; the whole record is refused.
  const broken: { name: string; change(record: StoredRecord): void }[] = [
    { name: "episode number 0", change: (r) => (episodeOf(r, "stereo", 1).number = 0) },
    { name: "fractional episode number", change: (r) => (episodeOf(r, "stereo", 1).number = 2.5) },
    { name: "unsafe episode number", change: (r) => (episodeOf(r, "stereo", 1).number = 2 ** 53) },
    { name: "duplicate episode number", change: (r) => (episodeOf(r, "stereo", 1).number = 1) },
    { name: "level that is not finite", change: (r) => (episodeOf(r, "stereo", 1).peak = "1e999") },
    { name: "level that is text", change: (r) => (episodeOf(r, "stereo", 1).range = "6.2") },
    { name: "missing level", change: (r) => delete episodeOf(r, "stereo", 1).integrated },
    { name: "file name that is not text", change: (r) => (episodeOf(r, "stereo", 1).fileName = null) },
    { name: "surround basis on the stereo track", change: (r) => (episodeOf(r, "stereo", 1).basis = "surround-51") },
    { name: "renderer basis with three parts", change: (r) => (episodeOf(r, "atmos", 2).basis = "renderer:5.2:1:7") },
    { name: "renderer basis with an empty part", change: (r) => (episodeOf(r, "atmos", 2).basis = "renderer::1.7") },
    { name: "stereo basis on the atmos track", change: (r) => (episodeOf(r, "atmos", 0).basis = "stereo-direct") },
    { name: "reference to a missing episode", change: (r) => (trackOf(r, "stereo").reference = 9) },
    { name: "reference to an episode without loudness", change: (r) => (trackOf(r, "atmos").reference = 3) },
    { name: "blank season name", change: (r) => (firstSeason(r).name = "  ") },
    { name: "duplicate season name", change: (r) => r.seasons.push(structuredClone(firstSeason(r))) },
    { name: "selected season that does not exist", change: (r) => (r.selected = "Show S2") },
    { name: "missing track", change: (r) => delete firstSeason(r).tracks.atmos },
    { name: "seasons that are not a list", change: (r) => (r.seasons = {} as StoredRecord["seasons"]) },
    // What a newer version adds would be lost if this one saved over it.
    {
      name: "track kind of a newer version",
      change: (r) => (firstSeason(r).tracks.binaural = { reference: null, episodes: [] }),
    },
    { name: "episode key of a newer version", change: (r) => (episodeOf(r, "stereo", 0).dialogue = -27) },
    { name: "record key of a newer version", change: (r) => (r.version = 3) },
  ];
  it.each(broken)("refuses a record with a $name", ({ change }) => {
    const record = JSON.parse(seriesStoreText(validStore())) as StoredRecord;
    change(record);
    const text = JSON.stringify(record).replace('"1e999"', "1e999");
    expect(loadSeriesStore(reader({ [V2]: text }))).toEqual({ ok: false, error: "Invalid Series data" });
  });

  it("fails on text that is not JSON and on storage that cannot be read", () => {
    expect(loadSeriesStore(reader({ [V2]: "{" })).ok).toBe(false);
    expect(loadSeriesStore(reader({ [V1]: "[1," })).ok).toBe(false);
    const unreadable = () => {
      throw new DOMException("denied", "SecurityError");
    };
    expect(loadSeriesStore(unreadable).ok).toBe(false);
  });
});

// The stored record as plain JSON values, so that a test can break any part of it.
interface StoredTrack {
  reference: unknown;
  episodes: Record<string, unknown>[];
}
interface StoredRecord {
  selected: unknown;
  seasons: { name: unknown; tracks: Record<string, StoredTrack> }[];
  [key: string]: unknown;
}
function firstSeason(record: StoredRecord) {
  const season = record.seasons[0];
  if (!season) throw new Error("no season");
  return season;
}
function trackOf(record: StoredRecord, kind: string): StoredTrack {
  const found = firstSeason(record).tracks[kind];
  if (!found) throw new Error(`no ${kind} track`);
  return found;
}
function episodeOf(record: StoredRecord, kind: string, index: number): Record<string, unknown> {
  const found = trackOf(record, kind).episodes[index];
  if (!found) throw new Error(`no episode ${index}`);
  return found;
}

describe("isAllowedBasis", () => {
  it.each<[TrackKind, string, boolean]>([
    ["stereo", "stereo-direct", true],
    ["stereo", "surround-51", false],
    ["surround", "surround-51", true],
    ["surround", "atmos-rerender-51", false],
    ["atmos", "atmos-rerender-51", true],
    ["atmos", "render-7.1.4", true],
    ["atmos", "renderer:5.2.1:1.7", true],
    ["atmos", "renderer:5.2.1", false],
    ["atmos", "renderer:5.2.1:", false],
    ["atmos", "source-bed", false],
    ["atmos", "dolby-renderer-report", false],
  ])("%s takes %s: %s", (kind, basis, allowed) => {
    expect(isAllowedBasis(kind, basis)).toBe(allowed);
  });
});

describe("saving", () => {
  it("writes the keys in their fixed order under the version-2 key", () => {
    const written: [string, string][] = [];
    const season = newSeason("A");
    season.tracks.surround.episodes = [
      // Keys in another order, as an older page may have held them.
      { basis: "surround-51", range: null, peak: -2, integrated: -24, fileName: "e1.wav", number: 1 },
    ];
    const saved = saveSeriesStore({ seasons: [season], selected: "A" }, (key, value) => {
      written.push([key, value]);
      return true;
    });
    expect(saved).toBe(true);
    expect(written).toEqual([
      [
        V2,
        '{"selected":"A","seasons":[{"name":"A","tracks":{"stereo":{"reference":null,"episodes":[]},' +
          '"surround":{"reference":null,"episodes":[{"number":1,"fileName":"e1.wav","integrated":-24,' +
          '"peak":-2,"range":null,"basis":"surround-51"}]},"atmos":{"reference":null,"episodes":[]}}}]}',
      ],
    ]);
  });

  it("answers false when storage refuses the write", () => {
    expect(saveSeriesStore(validStore(), () => false)).toBe(false);
  });
});
