// The Stereo tab: drop or choose a stereo master; its loudness as four tiles with the headlines
// about Spotify's default setting, the preview of every streaming platform, and the report
// export. Every text from the file or the backend is laid out as text.
import { createEffect, For, on, Show, untrack } from "solid-js";

import { stereoBackendOver, type StereoBackend, type StereoReport } from "./stereoBackend";
import { createStereoSession } from "./stereoSession";
import { platformRow, stereoHeadlines, type PlatformCell } from "./stereoView";
import { useDeps, type ScreenInputs } from "../../app/deps";
import { t } from "../../i18n/i18n";
import { BusyPulse } from "../../shared/components";
import { DropZone } from "../../shared/DropZone";
import { baseName, formatOneDecimal } from "../../shared/format";
import { icons } from "../../shared/icons";

export interface StereoScreenProps extends ScreenInputs {
  /** The commands, instead of the ones on the shell's bridge. */
  backend?: StereoBackend;
  /** The file choice, instead of the open dialog. */
  chooseFile?: () => Promise<string | undefined>;
}

function Tile(props: { label: string; value: number | null; unit: string }) {
  return (
    <div class="meter">
      <span class="meter-label">{props.label}</span>
      <span class="meter-value">
        {formatOneDecimal(props.value)} <span class="meter-unit">{props.unit}</span>
      </span>
    </div>
  );
}

function Cell(props: { cell: PlatformCell; span?: number }) {
  return (
    <td colSpan={props.span}>
      <span class="st-value">{props.cell.text}</span>
      <Show when={props.cell.over}>
        {" "}
        <span class="pill fail">{t("st.adviceOver")}</span>
      </Show>
      <Show when={props.cell.note}>{(note) => <span class="st-note">{note()}</span>}</Show>
    </td>
  );
}

function PlatformTable(props: { report: StereoReport }) {
  return (
    <section class="card st-platforms" data-zone="compare">
      <table class="st-table">
        <thead>
          <tr>
            <th>{t("st.th.platform")}</th>
            <th>{t("st.th.reference")}</th>
            <th>{t("st.th.adjust")}</th>
            <th>{t("st.th.afterTp")}</th>
            <th>{t("st.th.advice")}</th>
            <th>{t("st.th.source")}</th>
          </tr>
        </thead>
        <tbody>
          <For each={props.report.platforms}>
            {(preview) => {
              const row = () => platformRow(preview, props.report.true_peak_dbtp);
              return (
                <tr class="st-row">
                  <td class="st-platform">
                    <span class="st-name">{row().name}</span>
                    <span class="st-note">{row().kind}</span>
                  </td>
                  <For each={row().cells}>
                    {(cell) => <Cell cell={cell} span={row().cells.length === 1 ? 4 : undefined} />}
                  </For>
                  <td class="st-source">
                    <span class="st-host" title={preview.source_url}>
                      {row().host}
                    </span>
                    <span class="st-note">{row().verifiedOn}</span>
                  </td>
                </tr>
              );
            }}
          </For>
        </tbody>
      </table>
    </section>
  );
}

function Measurement(props: { report: StereoReport }) {
  return (
    <section class="card st-measure" data-zone="measure">
      <h2>{t("tab.stereo")}</h2>
      <p class="st-file" title={props.report.path}>
        {props.report.file_name}
      </p>
      <For each={stereoHeadlines(props.report)}>{(line) => <p class="st-headline">{line}</p>}</For>
      <div class="meters st-tiles">
        <Tile label="Integrated" value={props.report.integrated_lufs} unit="LUFS" />
        <Tile label="Loudness Range" value={props.report.loudness_range_lu} unit="LU" />
        <Tile label="True peak" value={props.report.true_peak_dbtp} unit="dBTP" />
        <Tile label="Sample peak" value={props.report.sample_peak_dbfs} unit="dBFS" />
      </div>
      <p class="hint st-basis">{props.report.basis_note}</p>
    </section>
  );
}

export function StereoScreen(props: StereoScreenProps) {
  const shell = useDeps();
  // The served page (with a chooser of its own) takes no dropped file: its card says to open one.
  const served = shell.bridge.chooser !== undefined;
  // The backend is chosen once, when the screen is made.
  const backend = untrack(() => props.backend) ?? stereoBackendOver(shell.bridge);
  const session = createStereoSession(backend, (written) => shell.openReport(written));

  const openDialog = async (): Promise<string | undefined> => {
    const chosen = await shell.dialogs.track(
      shell.bridge.openDialog({ multiple: false, filters: [{ name: t("st.filterWav"), extensions: ["wav", "bwf", "w64"] }] }),
    );
    return typeof chosen === "string" ? chosen : undefined;
  };
  const choose = async () => {
    const path = await (props.chooseFile ?? openDialog)();
    if (path !== undefined) await session.measure(path);
  };

  // Every new drop record is measured, the same path dropped again included.
  createEffect(
    on(
      () => props.drop,
      (drop) => {
        if (drop) void session.measure(drop.path);
      },
    ),
  );

  return (
    <div class="stereo-screen">
      <Show when={session.error()}>
        {(text) => (
          <p class="error-line st-error" role="alert">
            {text()}
          </p>
        )}
      </Show>
      <Show when={!session.report() && !session.measuring()}>
        <DropZone
          icon={<span class="dz-icon">{icons.tray()}</span>}
          title={t(served ? "st.dropTitleServed" : "st.dropTitle")}
          sub={t("st.measureOnly")}
          actions={[{ label: t("dz.choose"), onChoose: () => void choose() }]}
        />
      </Show>
      <Show when={session.measuring()}>
        <section class="card st-status" data-zone="source" role="status">
          <BusyPulse />
          <span title={session.path()}>{baseName(session.path() ?? "")}</span>
          <span> · {t("st.measuring")}</span>
        </section>
      </Show>
      <Show when={session.report()}>
        {(report) => (
          <>
            <Measurement report={report()} />
            <Show when={report().integrated_lufs !== null}>
              <PlatformTable report={report()} />
            </Show>
            <div class="st-footer">
              <button type="button" class="dz-btn" disabled={session.exporting()} onClick={() => void session.exportReport()}>
                {t("ctl.exportReport")}
              </button>
              <button type="button" class="ghost" onClick={() => void choose()}>
                {t("st.another")}
              </button>
            </div>
          </>
        )}
      </Show>
    </div>
  );
}
