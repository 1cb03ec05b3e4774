// The Series tab: seasons of measured episodes per delivery version, kept in local storage, and
// how each episode compares with the previous one and with the season's reference. The state and
// the saving are the session's (`seriesSession.ts`); this file only shows it.
import { createEffect, createSignal, For, Index, on, Show } from "solid-js";

import { basisLabel, episodeLabel, LISTEN_FIRST_DROP_LU, pendingNumber, referenceLevel, seriesBaseName, seriesMessageText } from "./series";
import { seriesBackendOver } from "./seriesBackend";
import { createSeriesSession, type AtmosSource, type SeriesSession } from "./seriesSession";
import type { TrackKind } from "./seriesStore";
import { useDeps, type ScreenInputs } from "../../app/deps";
import type { TranslationKey } from "../../i18n/en";
import { t } from "../../i18n/i18n";
import { fillPlaceholders, formatOneDecimal } from "../../shared/format";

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

export interface SeriesSessionViewProps extends ScreenInputs {
  session: SeriesSession;
}

/** The Series tab's screen: a session on the shell's bridge and tracked dialogs, shown by `SeriesSessionView`. */
export function SeriesScreen(props: ScreenInputs) {
  const deps = useDeps();
  const session = createSeriesSession({
    backend: seriesBackendOver(deps.bridge),
    openDialog: (options) => deps.dialogs.track(deps.bridge.openDialog(options)),
  });
  return <SeriesSessionView {...props} session={session} />;
}

/** The Series screen of a session. */
export function SeriesSessionView(props: SeriesSessionViewProps) {
  const session = () => props.session;
  const [nameInput, setNameInput] = createSignal("");

  const createSeason = () => {
    if (session().createSeason(nameInput())) setNameInput("");
  };
  const selectSeason = (select: HTMLSelectElement) => {
    if (!session().selectSeason(select.value)) select.value = session().store().selected ?? "";
  };
  const chooseReference = (select: HTMLSelectElement) => {
    const before = session().track();
    if (!before) return;
    const reference = select.value === "" ? null : Number(select.value);
    if (!session().chooseReference(reference)) select.value = before.reference === null ? "" : String(before.reference);
  };

  createEffect(
    on(
      () => props.drop?.seq,
      () => {
        const drop = props.drop;
        if (drop) void session().takeDrop(drop);
      },
      { defer: true },
    ),
  );

  return (
    <div class="result st-tab series-panel">
      <section class="card filecard" data-zone="source">
        <h2>{t("series.title")}</h2>
        <p class="st-basis">{t("series.intro")}</p>
        <Show
          when={!session().readFailed}
          fallback={
            <p class="error-line" role="alert">
              {t("series.readError")}
            </p>
          }
        >
          <div class="series-controls">
            <Show when={session().store().seasons.length > 0}>
              <label class="series-season">
                <span>{t("series.season")}</span>
                <select
                  disabled={session().busy()}
                  value={session().store().selected ?? ""}
                  onChange={(event) => selectSeason(event.currentTarget)}
                >
                  <Show when={session().store().selected === null}>
                    <option value="" disabled />
                  </Show>
                  <For each={session().store().seasons}>
                    {(s) => (
                      <option value={s.name} selected={s.name === session().store().selected}>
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
                disabled={session().busy()}
                value={nameInput()}
                onInput={(event) => setNameInput(event.currentTarget.value)}
              />
              <button type="submit" class="dz-btn2" disabled={session().busy() || nameInput().trim() === ""}>
                {t("series.newSeason")}
              </button>
            </form>
          </div>
        </Show>
      </section>

      <Show when={session().messages().length > 0}>
        <section class="card filecard err" role="alert">
          <ul>
            <For each={session().messages()}>{(message) => <li>{seriesMessageText(message)}</li>}</For>
          </ul>
        </section>
      </Show>

      <Show when={session().season()}>
        <section class="card filecard" data-zone="source">
          <div class="series-switch" role="group" aria-label={t("series.version")}>
            <For each={KINDS}>
              {(entry) => (
                <button
                  type="button"
                  aria-pressed={session().kind() === entry.kind}
                  classList={{ on: session().kind() === entry.kind }}
                  disabled={session().busy()}
                  onClick={() => session().chooseKind(entry.kind)}
                >
                  {entry.label()}
                </button>
              )}
            </For>
          </div>
          <Show when={session().kind() === "atmos"}>
            <label class="series-source">
              <span>{t("series.source")}</span>
              <select
                disabled={session().busy()}
                value={session().atmosSource()}
                onChange={(event) => session().chooseAtmosSource(event.currentTarget.value as AtmosSource)}
              >
                <For each={ATMOS_SOURCES}>
                  {(entry) => (
                    <option value={entry.source} selected={entry.source === session().atmosSource()}>
                      {t(entry.label)}
                    </option>
                  )}
                </For>
              </select>
            </label>
            <p class="st-basis">{t("series.basisHint")}</p>
          </Show>
          <div class="series-pick">
            <button type="button" class="dz-btn" disabled={session().busy()} onClick={() => void session().pickFiles()}>
              {t("series.pickFiles")}
            </button>
            <button type="button" class="dz-btn2" disabled={session().busy()} onClick={() => void session().pickFolder()}>
              {t("ctl.openFolder")}
            </button>
          </div>
          <Show when={session().pending().length > 0}>
            <p class="st-basis">{t("series.assign")}</p>
            <Show when={session().source() === "surround" || session().source() === "atmos-rerender"}>
              <label class="series-smpte">
                <input
                  type="checkbox"
                  checked={session().confirm()}
                  disabled={session().busy()}
                  onChange={(event) => session().setConfirm(event.currentTarget.checked)}
                />
                <span>{t("series.confirmSmpte")}</span>
              </label>
            </Show>
            <Show when={session().source() === "atmos-report"}>
              <p class="st-basis">{t("series.reportHint")}</p>
            </Show>
            <ul class="series-pending">
              <Index each={session().pending()}>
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
                        disabled={session().busy()}
                        value={file().number}
                        onInput={(event) => session().setPendingNumber(index, event.currentTarget.value)}
                      />
                      <Show when={number() !== null && session().storedNumbers().has(number() ?? 0)}>
                        <span class="series-review">{t("series.replace")}</span>
                      </Show>
                      <Show when={session().source() === "atmos-report"}>
                        <button
                          type="button"
                          class="ghost series-report"
                          disabled={session().busy()}
                          title={file().reportPath ?? undefined}
                          onClick={() => void session().chooseReport(index)}
                        >
                          {file().reportPath === null ? t("series.chooseReport") : seriesBaseName(file().reportPath ?? "")}
                        </button>
                      </Show>
                    </li>
                  );
                }}
              </Index>
            </ul>
            <Show when={session().duplicate()}>
              <p class="error-line">{t("series.duplicate")}</p>
            </Show>
            <div class="series-actions">
              <button type="button" class="dz-btn2" disabled={!session().canMeasure()} onClick={() => void session().measureAndSave()}>
                {t("series.measureSave")}
              </button>
              <button type="button" class="ghost" disabled={session().busy()} onClick={() => session().resetSelection()}>
                {t("series.clear")}
              </button>
            </div>
          </Show>
          <Show when={session().progress() !== ""}>
            <p class="st-status" role="status">
              {session().progress()} · {t("st.measuring")}
            </p>
          </Show>
        </section>
      </Show>

      <Show when={(session().track()?.episodes.length ?? 0) > 0}>
        <section class="card filecard" data-zone="compare">
          <div class="series-reference">
            <label>
              <span>{t("al.ref.label")}</span>
              <select disabled={session().busy()} onChange={(event) => chooseReference(event.currentTarget)}>
                <option value="" selected={session().track()?.reference === null}>
                  {t("series.median")}
                </option>
                <For each={session().track()?.episodes.filter((episode) => episode.integrated !== null)}>
                  {(episode) => (
                    <option value={String(episode.number)} selected={session().track()?.reference === episode.number}>
                      {episodeLabel(episode.number)}
                    </option>
                  )}
                </For>
              </select>
            </label>
            <span class="series-level">{`${formatOneDecimal(referenceLevel(session().track() ?? { reference: null, episodes: [] }))} LUFS`}</span>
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
                <For each={session().rows()}>
                  {(row) => (
                    <tr>
                      <th scope="row">{episodeLabel(row.number)}</th>
                      <td class="series-master" title={row.fileName}>
                        <span>{row.fileName}</span>
                        <Show when={session().kind() === "atmos"}>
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
