// The Series screen's state: the stored seasons, the chosen version and source, the files waiting
// to be measured and the messages about them. One piece of work (taking files, choosing a report,
// measuring) runs at a time: `busy` refuses the next until it ends. Every change of the stored
// record is one save, taken into the session only when the save succeeded.
import { createSignal, type Accessor } from "solid-js";

import { comparisonRows, episodeNumberFromName, mergeEpisodes, pendingNumber, seriesBaseName, seriesFailure, type SeriesMessage, type SeriesRow } from "./series";
import type { MeasureSource, SeriesBackend } from "./seriesBackend";
import {
  EMPTY_STORE,
  isValidEpisode,
  loadSeriesStore,
  newSeason,
  saveSeriesStore,
  type LoadResult,
  type SeriesEpisode,
  type SeriesSeason,
  type SeriesStore,
  type SeriesTrack,
  type TrackKind,
} from "./seriesStore";
import type { DropRecord } from "../../app/deps";
import type { OpenDialogOptions } from "../../bridge";
import { t } from "../../i18n/i18n";

export type AtmosSource = "atmos-adm" | "atmos-report" | "atmos-rerender";

/** A file waiting to be measured; `number` is the text of its episode-number field. */
export interface PendingFile {
  path: string;
  number: string;
  reportPath: string | null;
}

export interface SeriesSessionDeps {
  backend: SeriesBackend;
  /** The file or folder dialog, tracked by the shell. */
  openDialog(options: OpenDialogOptions): Promise<string | string[] | null>;
  /** The stored record; local storage unless a test gives its own. */
  load?: () => LoadResult;
  save?: (store: SeriesStore) => boolean;
}

export interface SeriesSession {
  store: Accessor<SeriesStore>;
  /** The stored record could not be read: nothing is written and no season is offered. */
  readFailed: boolean;
  kind: Accessor<TrackKind>;
  atmosSource: Accessor<AtmosSource>;
  confirm: Accessor<boolean>;
  pending: Accessor<PendingFile[]>;
  messages: Accessor<SeriesMessage[]>;
  busy: Accessor<boolean>;
  /** "2 / 5 · name" while measuring; empty otherwise. */
  progress: Accessor<string>;
  season(): SeriesSeason | undefined;
  track(): SeriesTrack | undefined;
  source(): MeasureSource;
  storedNumbers(): Set<number>;
  /** Two pending files carry the same episode number. */
  duplicate(): boolean;
  canMeasure(): boolean;
  rows(): SeriesRow[];
  /** Shows another version; the pending files are dropped. */
  chooseKind(kind: TrackKind): void;
  chooseAtmosSource(source: AtmosSource): void;
  setConfirm(on: boolean): void;
  setPendingNumber(index: number, text: string): void;
  resetSelection(): void;
  /** Creates the season (or selects it when it exists); whether that was saved. */
  createSeason(name: string): boolean;
  /** Whether the choice was saved. */
  selectSeason(name: string): boolean;
  /** The season's reference: an episode number, or none for the median; whether it was saved. */
  chooseReference(reference: number | null): boolean;
  pickFiles(): Promise<void>;
  pickFolder(): Promise<void>;
  /** A drop on the tab: one folder is listed, anything else taken as it is. */
  takeDrop(drop: DropRecord): Promise<void>;
  chooseReport(index: number): Promise<void>;
  measureAndSave(): Promise<void>;
}

const EPISODE_EXTENSIONS = ["wav", "bwf", "w64"];

function replaceSeason(store: SeriesStore, name: string, change: (season: SeriesSeason) => SeriesSeason): SeriesStore {
  return { ...store, seasons: store.seasons.map((season) => (season.name === name ? change(season) : season)) };
}

function withTrack(season: SeriesSeason, kind: TrackKind, track: SeriesTrack): SeriesSeason {
  return { ...season, tracks: { ...season.tracks, [kind]: track } };
}

const asList = (answer: string | string[] | null) => (answer === null ? null : Array.isArray(answer) ? answer : [answer]);

export function createSeriesSession(deps: SeriesSessionDeps): SeriesSession {
  const { backend } = deps;
  const save = deps.save ?? saveSeriesStore;
  const loaded = (deps.load ?? loadSeriesStore)();
  const [store, setStore] = createSignal<SeriesStore>(loaded.ok ? loaded.store : EMPTY_STORE);
  const readFailed = !loaded.ok;
  const [kind, setKind] = createSignal<TrackKind>("stereo");
  const [atmosSource, setAtmosSource] = createSignal<AtmosSource>("atmos-adm");
  const [confirm, setConfirm] = createSignal(false);
  const [pending, setPending] = createSignal<PendingFile[]>([]);
  const [messages, setMessages] = createSignal<SeriesMessage[]>([]);
  const [busy, setBusy] = createSignal(false);
  const [progress, setProgress] = createSignal("");

  const season = () => store().seasons.find((s) => s.name === store().selected);
  const track = () => season()?.tracks[kind()];
  const source = (): MeasureSource => {
    const current = kind();
    return current === "atmos" ? atmosSource() : current;
  };
  const storedNumbers = () => new Set(track()?.episodes.map((episode) => episode.number) ?? []);
  const duplicate = () => {
    const numbers = pending()
      .map((file) => pendingNumber(file.number))
      .filter((number): number is number => number !== null);
    return new Set(numbers).size !== numbers.length;
  };
  const canMeasure = () =>
    season() !== undefined &&
    !busy() &&
    pending().length > 0 &&
    pending().every((file) => pendingNumber(file.number) !== null) &&
    !duplicate() &&
    (source() !== "atmos-report" || pending().every((file) => file.reportPath !== null));
  const rows = () => {
    const current = track();
    return current ? comparisonRows(current) : [];
  };

  const resetSelection = () => {
    setPending([]);
    setMessages([]);
    setConfirm(false);
  };

  /** Saves the changed store and takes it; a refused save keeps the old one and says so. */
  const commit = (next: SeriesStore): boolean => {
    if (readFailed || !save(next)) {
      setMessages([{ key: "series.saveError" }]);
      return false;
    }
    setStore(next);
    return true;
  };

  const createSeason = (typed: string) => {
    const name = typed.trim();
    if (name === "" || busy() || readFailed) return false;
    const current = store();
    const exists = current.seasons.some((s) => s.name === name);
    const next: SeriesStore = {
      selected: name,
      seasons: exists ? current.seasons : [...current.seasons, newSeason(name)],
    };
    if (!commit(next)) return false;
    resetSelection();
    return true;
  };

  const selectSeason = (name: string) => {
    if (!commit({ ...store(), selected: name })) return false;
    resetSelection();
    return true;
  };

  const chooseReference = (reference: number | null) => {
    const current = season();
    const currentTrack = track();
    if (!current || !currentTrack) return false;
    const changed = withTrack(current, kind(), { ...currentTrack, reference });
    return commit(replaceSeason(store(), current.name, () => changed));
  };

  /** Takes the paths of a dialog, a folder or a drop as the pending list. */
  const takeFiles = async (obtain: () => Promise<string[] | null>) => {
    if (season() === undefined || busy()) return;
    setBusy(true);
    setMessages([]);
    try {
      const paths = await obtain();
      if (paths === null) return;
      if (paths.length === 0) {
        setMessages([{ key: "series.noFiles" }]);
        return;
      }
      setConfirm(false);
      setPending(
        [...new Set(paths)].map((path) => ({
          path,
          number: String(episodeNumberFromName(path) ?? ""),
          reportPath: null,
        })),
      );
    } catch (error) {
      setMessages([seriesFailure(undefined, error)]);
    } finally {
      setBusy(false);
    }
  };

  const pickFiles = () =>
    takeFiles(async () =>
      asList(await deps.openDialog({ multiple: true, filters: [{ name: t("st.filterWav"), extensions: EPISODE_EXTENSIONS }] })),
    );
  const pickFolder = () =>
    takeFiles(async () => {
      const folder = await deps.openDialog({ directory: true });
      if (folder === null) return null;
      return backend.files(Array.isArray(folder) ? (folder[0] ?? "") : folder);
    });
  const takeDrop = (drop: DropRecord) => {
    const paths = drop.paths ?? [drop.path];
    return takeFiles(async () => {
      const only = paths.length === 1 ? paths[0] : undefined;
      if (only !== undefined && (await backend.isDirectory(only))) return backend.files(only);
      return paths;
    });
  };

  const chooseReport = async (index: number) => {
    if (busy()) return;
    setBusy(true);
    try {
      const answer = asList(await deps.openDialog({ filters: [{ name: "Dolby Renderer", extensions: ["txt"] }] }));
      const chosen = answer?.[0];
      if (chosen !== undefined) {
        setPending((files) => files.map((file, i) => (i === index ? { ...file, reportPath: chosen } : file)));
      }
    } catch (error) {
      setMessages([seriesFailure(undefined, error)]);
    } finally {
      setBusy(false);
    }
  };

  const measureAndSave = async () => {
    const current = season();
    const startTrack = track();
    if (!canMeasure() || !current || !startTrack) return;
    const files = pending();
    const measureAs = source();
    const trackKind = kind();
    const confirmed = confirm();
    setBusy(true);
    setMessages([]);
    const measured: SeriesEpisode[] = [];
    const failed: PendingFile[] = [];
    const failures: SeriesMessage[] = [];
    for (const [index, file] of files.entries()) {
      const name = seriesBaseName(file.path);
      setProgress(`${index + 1} / ${files.length} · ${name}`);
      try {
        const result = await backend.measure(file.path, measureAs, file.reportPath, confirmed);
        const episode: SeriesEpisode = {
          number: pendingNumber(file.number) ?? 0,
          fileName: result.file_name,
          integrated: result.integrated_lufs,
          peak: result.true_peak_dbtp,
          range: result.loudness_range_lu,
          basis: result.basis,
        };
        // Only what the next load accepts is saved: one odd answer must not lock the whole store.
        if (!isValidEpisode(trackKind, episode)) throw new Error("unusable measurement");
        measured.push(episode);
      } catch (error) {
        failures.push(seriesFailure(name, error));
        failed.push(file);
      }
    }
    setMessages(failures);
    if (measured.length > 0) {
      const next = replaceSeason(store(), current.name, (s) => withTrack(s, trackKind, mergeEpisodes(startTrack, measured)));
      if (commit(next)) setPending(failed);
    }
    setProgress("");
    setBusy(false);
  };

  return {
    store,
    readFailed,
    kind,
    atmosSource,
    confirm,
    pending,
    messages,
    busy,
    progress,
    season,
    track,
    source,
    storedNumbers,
    duplicate,
    canMeasure,
    rows,
    chooseKind: (next) => {
      if (kind() === next) return;
      setKind(next);
      resetSelection();
    },
    chooseAtmosSource: (next) => {
      setAtmosSource(next);
      resetSelection();
    },
    setConfirm: (on) => setConfirm(on),
    setPendingNumber: (index, text) => setPending((files) => files.map((f, i) => (i === index ? { ...f, number: text } : f))),
    resetSelection,
    createSeason,
    selectSeason,
    chooseReference,
    pickFiles,
    pickFolder,
    takeDrop,
    chooseReport,
    measureAndSave,
  };
}
