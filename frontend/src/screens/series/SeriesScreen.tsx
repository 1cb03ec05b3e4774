// The Series tab: seasons of measured episodes per delivery version, kept in local storage, and
// how each episode compares with the previous one and with the season's reference. Every change
// of the stored record is one save, taken into the screen only when the save succeeded.
import { createEffect, createSignal, For, Index, on, Show } from "solid-js";

import {
  basisLabel,
  comparisonRows,
  episodeLabel,
  episodeNumberFromName,
  LISTEN_FIRST_DROP_LU,
  mergeEpisodes,
  pendingNumber,
  referenceLevel,
  seriesBaseName,
  seriesErrorText,
} from "./series";
import { seriesBackendOver, type MeasureSource } from "./seriesBackend";
import {
  EMPTY_STORE,
  isValidEpisode,
  loadSeriesStore,
  newSeason,
  saveSeriesStore,
  type SeriesEpisode,
  type SeriesSeason,
  type SeriesStore,
  type SeriesTrack,
  type TrackKind,
} from "./seriesStore";
import { useDeps, type ScreenInputs } from "../../app/deps";
import type { TranslationKey } from "../../i18n/en";
import { t } from "../../i18n/i18n";
import { fillPlaceholders, formatOneDecimal } from "../../shared/format";

type AtmosSource = "atmos-adm" | "atmos-report" | "atmos-rerender";

/** A file waiting to be measured; `number` is the text of its episode-number field. */
interface PendingFile {
  path: string;
  number: string;
  reportPath: string | null;
}

/** A message of the message card: a text, after the file's base name when it is about one. */
interface Message {
  file?: string;
  key: TranslationKey;
}

const EPISODE_EXTENSIONS = ["wav", "bwf", "w64"];
const KINDS: { kind: TrackKind; label: () => string }[] = [
  { kind: "stereo", label: () => t("tab.stereo") },
  { kind: "surround", label: () => t("series.surround") },
  { kind: "atmos", label: () => "Dolby Atmos" },
];
const ATMOS_SOURCES: { source: AtmosSource; label: TranslationKey }[] = [
  { source: "atmos-adm", label: "series.atmosAdm" },
  { source: "atmos-report", label: "series.atmosReport" },
  { source: "atmos-rerender", label: "series.atmosRerender" },
];

function replaceSeason(store: SeriesStore, name: string, change: (season: SeriesSeason) => SeriesSeason): SeriesStore {
  return { ...store, seasons: store.seasons.map((season) => (season.name === name ? change(season) : season)) };
}

function withTrack(season: SeriesSeason, kind: TrackKind, track: SeriesTrack): SeriesSeason {
  return { ...season, tracks: { ...season.tracks, [kind]: track } };
}

export function SeriesScreen(props: ScreenInputs) {
  const shell = useDeps();
  const backend = seriesBackendOver(shell.bridge);

  const loaded = loadSeriesStore();
  const [store, setStore] = createSignal<SeriesStore>(loaded.ok ? loaded.store : EMPTY_STORE);
  const readFailed = !loaded.ok;
  const [kind, setKind] = createSignal<TrackKind>("stereo");
  const [atmosSource, setAtmosSource] = createSignal<AtmosSource>("atmos-adm");
  const [confirm, setConfirm] = createSignal(false);
  const [nameInput, setNameInput] = createSignal("");
  const [pending, setPending] = createSignal<PendingFile[]>([]);
  const [messages, setMessages] = createSignal<Message[]>([]);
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

  const resetSelection = () => {
    setPending([]);
    setMessages([]);
    setConfirm(false);
  };

  /** Saves the changed store and takes it; a refused save keeps the old one and says so. */
  const commit = (next: SeriesStore): boolean => {
    if (readFailed || !saveSeriesStore(next)) {
      setMessages([{ key: "series.saveError" }]);
      return false;
    }
    setStore(next);
    return true;
  };

  const createSeason = () => {
    const name = nameInput().trim();
    if (name === "" || busy() || readFailed) return;
    const current = store();
    const exists = current.seasons.some((s) => s.name === name);
    const next: SeriesStore = {
      selected: name,
      seasons: exists ? current.seasons : [...current.seasons, newSeason(name)],
    };
    if (commit(next)) {
      resetSelection();
      setNameInput("");
    }
  };

  const selectSeason = (select: HTMLSelectElement) => {
    if (commit({ ...store(), selected: select.value })) resetSelection();
    else select.value = store().selected ?? "";
  };

  const chooseReference = (select: HTMLSelectElement) => {
    const current = season();
    const currentTrack = track();
    if (!current || !currentTrack) return;
    const reference = select.value === "" ? null : Number(select.value);
    const changed = withTrack(current, kind(), { ...currentTrack, reference });
    const next = replaceSeason(store(), current.name, () => changed);
    if (!commit(next)) select.value = currentTrack.reference === null ? "" : String(currentTrack.reference);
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
      setMessages([{ key: seriesErrorText(error) }]);
    } finally {
      setBusy(false);
    }
  };

  const openDialog = (options: Parameters<typeof shell.bridge.openDialog>[0]) =>
    shell.dialogs.track(shell.bridge.openDialog(options));
  const asList = (answer: string | string[] | null) =>
    answer === null ? null : Array.isArray(answer) ? answer : [answer];

  const pickFiles = () =>
    takeFiles(async () =>
      asList(
        await openDialog({ multiple: true, filters: [{ name: t("st.filterWav"), extensions: EPISODE_EXTENSIONS }] }),
      ),
    );
  const pickFolder = () =>
    takeFiles(async () => {
      const folder = await openDialog({ directory: true });
      if (folder === null) return null;
      return backend.files(Array.isArray(folder) ? (folder[0] ?? "") : folder);
    });

  createEffect(
    on(
      () => props.drop?.seq,
      () => {
        const drop = props.drop;
        if (!drop) return;
        const paths = drop.paths ?? [drop.path];
        void takeFiles(async () => {
          const only = paths.length === 1 ? paths[0] : undefined;
          if (only !== undefined && (await backend.isDirectory(only))) return backend.files(only);
          return paths;
        });
      },
      { defer: true },
    ),
  );

  const chooseReport = async (index: number) => {
    if (busy()) return;
    setBusy(true);
    try {
      const answer = asList(await openDialog({ filters: [{ name: "Dolby Renderer", extensions: ["txt"] }] }));
      const chosen = answer?.[0];
      if (chosen !== undefined) {
        setPending((files) => files.map((file, i) => (i === index ? { ...file, reportPath: chosen } : file)));
      }
    } catch (error) {
      setMessages([{ key: seriesErrorText(error) }]);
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
    const failures: Message[] = [];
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
        failures.push({ file: name, key: seriesErrorText(error) });
        failed.push(file);
      }
    }
    setMessages(failures);
    if (measured.length > 0) {
      const next = replaceSeason(store(), current.name, (s) =>
        withTrack(s, trackKind, mergeEpisodes(startTrack, measured)),
      );
      if (commit(next)) setPending(failed);
    }
    setProgress("");
    setBusy(false);
  };

  const rows = () => {
    const current = track();
    return current ? comparisonRows(current) : [];
  };
  const messageText = (message: Message) => (message.file ? `${message.file} · ${t(message.key)}` : t(message.key));

  return (
    <div class="result st-tab series-panel">
      <section class="card filecard" data-zone="source">
        <h2>{t("series.title")}</h2>
        <p class="st-basis">{t("series.intro")}</p>
        <Show
          when={!readFailed}
          fallback={
            <p class="error-line" role="alert">
              {t("series.readError")}
            </p>
          }
        >
          <div class="series-controls">
            <Show when={store().seasons.length > 0}>
              <label class="series-season">
                <span>{t("series.season")}</span>
                <select
                  disabled={busy()}
                  value={store().selected ?? ""}
                  onChange={(event) => selectSeason(event.currentTarget)}
                >
                  <Show when={store().selected === null}>
                    <option value="" disabled />
                  </Show>
                  <For each={store().seasons}>
                    {(s) => (
                      <option value={s.name} selected={s.name === store().selected}>
                        {s.name}
                      </option>
                    )}
                  </For>
                </select>
              </label>
            </Show>
            <form
              class="series-new"
              onSubmit={(event) => {
                event.preventDefault();
                createSeason();
              }}
            >
              <input
                type="text"
                maxLength={100}
                placeholder={t("series.name")}
                aria-label={t("series.name")}
                disabled={busy()}
                value={nameInput()}
                onInput={(event) => setNameInput(event.currentTarget.value)}
              />
              <button type="submit" class="dz-btn2" disabled={busy() || nameInput().trim() === ""}>
                {t("series.newSeason")}
              </button>
            </form>
          </div>
        </Show>
      </section>

      <Show when={messages().length > 0}>
        <section class="card filecard err" role="alert">
          <ul>
            <For each={messages()}>{(message) => <li>{messageText(message)}</li>}</For>
          </ul>
        </section>
      </Show>

      <Show when={season()}>
        <section class="card filecard" data-zone="source">
          <div class="series-switch" role="group" aria-label={t("series.version")}>
            <For each={KINDS}>
              {(entry) => (
                <button
                  type="button"
                  aria-pressed={kind() === entry.kind}
                  classList={{ on: kind() === entry.kind }}
                  disabled={busy()}
                  onClick={() => {
                    if (kind() === entry.kind) return;
                    setKind(entry.kind);
                    resetSelection();
                  }}
                >
                  {entry.label()}
                </button>
              )}
            </For>
          </div>
          <Show when={kind() === "atmos"}>
            <label class="series-source">
              <span>{t("series.source")}</span>
              <select
                disabled={busy()}
                value={atmosSource()}
                onChange={(event) => {
                  setAtmosSource(event.currentTarget.value as AtmosSource);
                  resetSelection();
                }}
              >
                <For each={ATMOS_SOURCES}>
                  {(entry) => (
                    <option value={entry.source} selected={entry.source === atmosSource()}>
                      {t(entry.label)}
                    </option>
                  )}
                </For>
              </select>
            </label>
            <p class="st-basis">{t("series.basisHint")}</p>
          </Show>
          <div class="series-pick">
            <button type="button" class="dz-btn" disabled={busy()} onClick={() => void pickFiles()}>
              {t("series.pickFiles")}
            </button>
            <button type="button" class="dz-btn2" disabled={busy()} onClick={() => void pickFolder()}>
              {t("ctl.openFolder")}
            </button>
          </div>
          <Show when={pending().length > 0}>
            <p class="st-basis">{t("series.assign")}</p>
            <Show when={source() === "surround" || source() === "atmos-rerender"}>
              <label class="series-smpte">
                <input
                  type="checkbox"
                  checked={confirm()}
                  disabled={busy()}
                  onChange={(event) => setConfirm(event.currentTarget.checked)}
                />
                <span>{t("series.confirmSmpte")}</span>
              </label>
            </Show>
            <Show when={source() === "atmos-report"}>
              <p class="st-basis">{t("series.reportHint")}</p>
            </Show>
            <ul class="series-pending">
              <Index each={pending()}>
                {(file, index) => {
                  // Rows are kept by position, so typing in a number field keeps its focus.
                  const name = () => seriesBaseName(file().path);
                  const number = () => pendingNumber(file().number);
                  return (
                    <li class="series-pending-row">
                      <span class="series-file" title={name()}>
                        {name()}
                      </span>
                      <input
                        type="number"
                        min="1"
                        step="1"
                        aria-label={`${t("series.episode")} · ${name()}`}
                        disabled={busy()}
                        value={file().number}
                        onInput={(event) => {
                          const text = event.currentTarget.value;
                          setPending((files) => files.map((f, i) => (i === index ? { ...f, number: text } : f)));
                        }}
                      />
                      <Show when={number() !== null && storedNumbers().has(number() ?? 0)}>
                        <span class="series-review">{t("series.replace")}</span>
                      </Show>
                      <Show when={source() === "atmos-report"}>
                        <button
                          type="button"
                          class="ghost series-report"
                          disabled={busy()}
                          title={file().reportPath ?? undefined}
                          onClick={() => void chooseReport(index)}
                        >
                          {file().reportPath === null ? t("series.chooseReport") : seriesBaseName(file().reportPath ?? "")}
                        </button>
                      </Show>
                    </li>
                  );
                }}
              </Index>
            </ul>
            <Show when={duplicate()}>
              <p class="error-line">{t("series.duplicate")}</p>
            </Show>
            <div class="series-actions">
              <button type="button" class="dz-btn2" disabled={!canMeasure()} onClick={() => void measureAndSave()}>
                {t("series.measureSave")}
              </button>
              <button type="button" class="ghost" disabled={busy()} onClick={resetSelection}>
                {t("series.clear")}
              </button>
            </div>
          </Show>
          <Show when={progress() !== ""}>
            <p class="st-status" role="status">
              {progress()} · {t("st.measuring")}
            </p>
          </Show>
        </section>
      </Show>

      <Show when={(track()?.episodes.length ?? 0) > 0}>
        <section class="card filecard" data-zone="compare">
          <div class="series-reference">
            <label>
              <span>{t("al.ref.label")}</span>
              <select disabled={busy()} onChange={(event) => chooseReference(event.currentTarget)}>
                <option value="" selected={track()?.reference === null}>
                  {t("series.median")}
                </option>
                <For each={track()?.episodes.filter((episode) => episode.integrated !== null)}>
                  {(episode) => (
                    <option value={String(episode.number)} selected={track()?.reference === episode.number}>
                      {episodeLabel(episode.number)}
                    </option>
                  )}
                </For>
              </select>
            </label>
            <span class="series-level">{`${formatOneDecimal(referenceLevel(track() ?? { reference: null, episodes: [] }))} LUFS`}</span>
          </div>
          <div class="series-scroll">
            <table class="st-table series-table">
              <thead>
                <tr>
                  <th scope="col">{t("series.episode")}</th>
                  <th scope="col">{t("series.master")}</th>
                  <th scope="col">Integrated (LUFS)</th>
                  <th scope="col">True Peak (dBTP)</th>
                  <th scope="col">LRA (LU)</th>
                  <th scope="col">{`${t("series.previous")} (LU)`}</th>
                  <th scope="col">{`${t("series.reference")} (LU)`}</th>
                  <th scope="col">{t("al.th.note")}</th>
                </tr>
              </thead>
              <tbody>
                <For each={rows()}>
                  {(row) => (
                    <tr>
                      <th scope="row">{episodeLabel(row.number)}</th>
                      <td class="series-master" title={row.fileName}>
                        <span>{row.fileName}</span>
                        <Show when={kind() === "atmos"}>
                          <small title={basisLabel(row.basis)}>{basisLabel(row.basis)}</small>
                        </Show>
                      </td>
                      <td>{formatOneDecimal(row.integrated)}</td>
                      <td>{formatOneDecimal(row.peak)}</td>
                      <td>{formatOneDecimal(row.range)}</td>
                      <td>{formatOneDecimal(row.againstPrevious, true)}</td>
                      <td>{formatOneDecimal(row.againstReference, true)}</td>
                      <td classList={{ "series-review": row.review }}>
                        {row.review ? t("series.review") : row.integrated === null ? t("st.notMeasurable") : ""}
                      </td>
                    </tr>
                  )}
                </For>
              </tbody>
            </table>
          </div>
          <p class="st-basis">{fillPlaceholders(t("series.guidance"), { n: LISTEN_FIRST_DROP_LU })}</p>
        </section>
      </Show>
    </div>
  );
}
