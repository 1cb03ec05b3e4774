// The Album tab: an album folder's Atmos masters compared with their stereo masters, track by
// track, against the album's reference difference. It measures a chosen or dropped folder with
// progress, shows the table, lets the user pick another reference track, and exports the table.
import { createEffect, createMemo, For, on, Show, untrack } from "solid-js";

import {
  albumHeadline,
  createAlbumController,
  progressText,
  progressWidth,
  referenceChoices,
  type AlbumController,
} from "./album";
import { albumBackendOver, type AlbumBackend, type AlbumRow, type AlbumStatus, type AlbumTable } from "./albumBackend";
import "./album.css";
import { useDeps, type ScreenInputs } from "../../app/deps";
import { t } from "../../i18n/i18n";
import { DropZone } from "../../shared/DropZone";
import { baseName, fillPlaceholders, formatOneDecimal } from "../../shared/format";
import { Icon } from "../../shared/icons";

export interface AlbumScreenProps extends Partial<ScreenInputs> {
  /** Replaces the commands on the shell's bridge. */
  backend?: AlbumBackend;
  /** Replaces the folder dialog; answers a path or nothing. */
  chooseFolder?: () => Promise<string | undefined>;
}

/** Fixed in every language. */
const STATUS_LABELS: Record<AlbumStatus, string> = { pass: "PASS", warn: "WARN", skip: "SKIP" };

const MEDIAN = "median";

function FolderIcon() {
  return (
    <Icon class="dz-icon" size={52} grid={40} strokeWidth={2}>
      <path d="M6 11a2 2 0 0 1 2-2h8l4 4h12a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2z" />
    </Icon>
  );
}

function ProgressCard(props: { album: AlbumController }) {
  const name = () => baseName(props.album.folder() ?? "");
  const counted = () => progressText(props.album.progress());
  return (
    <section class="card filecard" data-zone="measure">
      <div class="al-progress">
        <div class="al-bar">
          <div class="al-bar-fill" style={{ width: `${progressWidth(props.album.progress())}%` }} />
        </div>
      </div>
      <p class="al-phase">
        {name()} · {t("al.measuring")}
        {counted() === "" ? "" : ` ${counted()}`}
      </p>
    </section>
  );
}

function SummaryCard(props: { album: AlbumController; table: AlbumTable }) {
  const headline = () => {
    const { key, values } = albumHeadline(props.table);
    return fillPlaceholders(t(key), values);
  };
  const folder = () => props.album.folder() ?? "";
  const choices = createMemo(() => referenceChoices(props.table));
  // The list always shows the reference in force, also after its options were rebuilt for a
  // new table and after a refused change went back.
  let list: HTMLSelectElement | undefined;
  createEffect(() => {
    choices();
    const chosen = props.album.referenceIndex();
    if (list) list.value = chosen === undefined ? MEDIAN : String(chosen);
  });
  return (
    <section class="card filecard" data-zone="source">
      <h2>{t("tab.album")}</h2>
      <p class="al-dir" title={folder()}>
        {baseName(folder())}
      </p>
      <p class="al-headline">{headline()}</p>
      <Show when={props.table.note !== ""}>
        <p class="al-tnote">{props.table.note}</p>
      </Show>
      <div class="al-refline">
        <label class="al-ref-label">
          {t("al.ref.label")}
          <select
            ref={list}
            class="al-ref"
            onChange={(event) => {
              const value = event.currentTarget.value;
              void props.album.changeReference(value === MEDIAN ? undefined : Number(value));
            }}
          >
            <option value={MEDIAN}>{t("al.ref.median")}</option>
            <For each={choices()}>
              {(choice) => (
                <option value={String(choice.index)}>
                  {fillPlaceholders(t("al.ref.track"), { n: choice.index + 1 })} · {choice.title}
                </option>
              )}
            </For>
          </select>
        </label>
        <span class="al-ref-delta">
          {fillPlaceholders(t("al.refDelta"), { v: formatOneDecimal(props.table.reference_delta_db, true) })}
        </span>
        <span class="al-tol">{fillPlaceholders(t("al.tolerance"), { tol: formatOneDecimal(props.table.tolerance_lu) })}</span>
        <Show when={props.table.tolerance_provisional}>
          <span class="al-provisional">{t("al.provisional")}</span>
        </Show>
      </div>
    </section>
  );
}

function TrackRow(props: { row: AlbumRow }) {
  return (
    <tr class={`al-row ${props.row.status}`}>
      <td class="al-num">{props.row.index + 1}</td>
      <td class="nm" title={props.row.title}>
        {props.row.title}
      </td>
      <td class="al-num">{formatOneDecimal(props.row.stereo_lufs)}</td>
      <td class="al-num">
        {formatOneDecimal(props.row.atmos_lufs)}
        <Show when={props.row.atmos_basis}>{(basis) => <span class="al-basis">{basis()}</span>}</Show>
      </td>
      <td class="al-num">{formatOneDecimal(props.row.delta_db, true)}</td>
      <td class="al-num">{formatOneDecimal(props.row.deviation_db, true)}</td>
      <td class="al-num">
        <span class={`pill ${props.row.status}`}>{STATUS_LABELS[props.row.status]}</span>
      </td>
      <td class="al-notecell">
        <Show when={props.row.note !== ""}>
          <span class="al-note">{props.row.note}</span>
        </Show>
      </td>
    </tr>
  );
}

function TracksCard(props: { album: AlbumController; table: AlbumTable }) {
  return (
    <section class="card filecard" data-zone="compare">
      <div class="al-scroll">
        <table class="al-table">
          <thead>
            <tr>
              <th class="al-num">{t("al.th.no")}</th>
              <th>{t("al.th.track")}</th>
              <th class="al-num">{t("al.th.stereo")}</th>
              <th class="al-num">{t("al.th.atmos")}</th>
              <th class="al-num">{t("al.th.delta")}</th>
              <th class="al-num">{t("al.th.deviation")}</th>
              <th class="al-num">{t("al.th.status")}</th>
              <th>{t("al.th.note")}</th>
            </tr>
          </thead>
          <tbody>
            <For each={props.table.rows}>{(row) => <TrackRow row={row} />}</For>
          </tbody>
        </table>
      </div>
      <Show when={props.album.skipped().length > 0}>
        <details class="al-skipped">
          <summary>
            {t("al.skipped")} ({props.album.skipped().length})
          </summary>
          <ul>
            <For each={props.album.skipped()}>
              {(file) => (
                <li>
                  <span class="nm">{file.name}</span>
                  <Show when={file.reason !== ""}>
                    <span class="al-note">{file.reason}</span>
                  </Show>
                </li>
              )}
            </For>
          </ul>
        </details>
      </Show>
    </section>
  );
}

export function AlbumScreen(props: AlbumScreenProps) {
  const shell = useDeps();
  // The served page (with a chooser of its own) takes no dropped file: its card says to open one.
  const served = shell.bridge.chooser !== undefined;
  // The screen's wiring is fixed for its life: read once, never tracked.
  const album = createAlbumController({
    backend: untrack(() => props.backend) ?? albumBackendOver(shell.bridge),
    chooseFolder:
      untrack(() => props.chooseFolder) ??
      (async () => {
        const chosen = await shell.dialogs.track(shell.bridge.openDialog({ directory: true, multiple: false }));
        return typeof chosen === "string" ? chosen : undefined;
      }),
    openReport: (written) => shell.openReport(written),
  });

  // Every new drop record measures its path; the backend tells a file from a folder.
  createEffect(
    on(
      () => props.drop,
      (drop) => {
        if (drop) void album.measure(drop.path);
      },
    ),
  );

  const choose = () => void album.chooseAndMeasure();

  return (
    <div class="result al-tab">
      <Show when={album.errorText()}>
        {(text) => (
          <section class="card filecard">
            <p class="error-line err al-err" role="alert">
              {text()}
            </p>
          </section>
        )}
      </Show>
      <Show when={album.table() === undefined && !album.measuring()}>
        <DropZone
          class="dropzone"
          icon={<FolderIcon />}
          title={t(served ? "al.dropTitleServed" : "al.dropTitle")}
          sub={t("al.measureOnly")}
          actions={[{ label: t("al.chooseFolder"), onChoose: choose }]}
        />
      </Show>
      <Show when={album.measuring()}>
        <ProgressCard album={album} />
      </Show>
      <Show when={album.table()}>
        {(table) => (
          <>
            <SummaryCard album={album} table={table()} />
            <TracksCard album={album} table={table()} />
            <div class="formcard-foot al-foot">
              <button
                type="button"
                class="dz-btn2"
                disabled={album.exporting()}
                onClick={() => void album.exportReport()}
              >
                {t("ctl.exportReport")}
              </button>
              <button type="button" class="ghost" onClick={choose}>
                {t("al.another")}
              </button>
            </div>
          </>
        )}
      </Show>
    </div>
  );
}
