// The Encode tab: an ADM master, an encoded deliverable made from it and a capture endpoint; the
// run with its progress, stall notice and Stop; then the comparison report, the reasons why no
// comparison was made, and the capture helper's output.
import { createEffect, createSignal, For, onCleanup, onMount, Show, untrack } from "solid-js";

import { encodeBackendOver, type EncodeBackend, type EncodeReport } from "./encodeBackend";
import { blockText, fixed, formatTime, progressPercent, remainingSeconds } from "./encodeFormat";
import { createEncodeRun } from "./encodeRun";
import { useDeps, type ScreenInputs } from "../../app/deps";
import { t } from "../../i18n/i18n";
import { baseName, fillPlaceholders } from "../../shared/format";

export type EncodeFileKind = "adm" | "encoded";

export interface EncodeScreenProps extends Partial<ScreenInputs> {
  backend?: EncodeBackend;
  /** The file dialog; a path, or null when dismissed. */
  chooseFile?: (kind: EncodeFileKind) => Promise<string | null>;
}

const ADM_EXTENSIONS = ["wav", "bwf", "w64"];
const ENCODED_EXTENSIONS = ["mp4", "m4a", "ec3", "mov"];

export function EncodeScreen(props: EncodeScreenProps) {
  const shell = useDeps();
  // The backend and the dialog are chosen once, when the screen is made.
  const backend = untrack(() => props.backend) ?? encodeBackendOver(shell.bridge);
  const chooseFile =
    untrack(() => props.chooseFile) ??
    (async (kind: EncodeFileKind) => {
      const filter =
        kind === "adm"
          ? { name: t("enc.admLabel"), extensions: ADM_EXTENSIONS }
          : { name: t("dlg.filterEncoded"), extensions: ENCODED_EXTENSIONS };
      const chosen = await shell.dialogs.track(shell.bridge.openDialog({ filters: [filter] })).catch(() => null);
      return typeof chosen === "string" ? chosen : null;
    });

  const run = createEncodeRun(backend);
  const [adm, setAdm] = createSignal<string | null>(null);
  const [encoded, setEncoded] = createSignal<string | null>(null);
  const [device, setDevice] = createSignal("");

  onMount(() => void run.loadDevices());
  onCleanup(() => run.dispose());

  // The QC file becomes the master while none is chosen and no run is going.
  createEffect(() => {
    const qcPath = props.qcPath;
    if (qcPath && adm() === null && !run.running()) setAdm(qcPath);
  });

  const shown = () => (run.report()?.channels.length ?? 0) > 0;
  createEffect(() => props.onResult?.(shown()));

  const ready = () => adm() !== null && encoded() !== null && device() !== "";
  const pick = async (kind: EncodeFileKind) => {
    const chosen = await chooseFile(kind);
    if (chosen === null) return;
    if (kind === "adm") setAdm(chosen);
    else setEncoded(chosen);
  };
  const start = () => {
    const master = adm();
    const file = encoded();
    if (master === null || file === null || device() === "" || run.running()) return;
    void run.start(master, file, device());
  };

  return (
    <div class="encode-screen">
      <section class="card" data-zone="source" aria-label={t("enc.title")}>
        <h2>{t("tab.encode")}</h2>
        <p class="lead" data-tour="enc-lead">
          {t("enc.realtimeNote")}
        </p>
        <div class="enc-grid">
          <span class="pick-label">{t("enc.admLabel")}</span>
          <PickedPath path={adm()} none={t("enc.admNone")} tour="enc-adm" />
          <button type="button" class="ghost" disabled={run.running()} onClick={() => void pick("adm")}>
            {t("enc.pick")}
          </button>

          <span class="pick-label">{t("enc.encodedLabel")}</span>
          <PickedPath path={encoded()} none={t("enc.encodedNone")} tour="enc-encoded" />
          <button type="button" class="ghost" disabled={run.running()} onClick={() => void pick("encoded")}>
            {t("enc.pick")}
          </button>

          <span class="pick-label">{t("enc.deviceLabel")}</span>
          <span class="enc-endpoint" data-tour="enc-endpoint">
            <select
              aria-label={t("enc.deviceLabel")}
              value={device()}
              disabled={run.running()}
              onChange={(event) => setDevice(event.currentTarget.value)}
            >
              <option value="">{t("enc.devicePlaceholder")}</option>
              <For each={run.devices()}>
                {(item) => (
                  <option value={item.uid}>
                    {item.name} · {item.out_channels} ch
                  </option>
                )}
              </For>
            </select>
          </span>
          <button type="button" class="ghost" disabled={run.running()} onClick={() => void run.loadDevices()}>
            {t("enc.deviceReload")}
          </button>
        </div>
        <Show when={run.deviceError()}>{(text) => <p class="error-line">{text()}</p>}</Show>
        <div class="enc-footer" data-tour="enc-start">
          <button type="button" class="dz-btn" disabled={!ready() || run.running()} onClick={start}>
            {t("enc.start")}
          </button>
          <Show when={!ready() && !run.running()}>
            <span class="hint">{t("enc.needAll")}</span>
          </Show>
        </div>
      </section>

      <Show when={run.running()}>
        <section class="card enc-progress" data-zone="source">
          <div
            class="enc-bar"
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(progressPercent(run.progress()?.done ?? null, run.progress()?.total ?? null))}
          >
            <div
              class="enc-fill"
              style={{ width: `${progressPercent(run.progress()?.done ?? null, run.progress()?.total ?? null)}%` }}
            />
          </div>
          <p class="enc-phase">
            {run.phase() === "preparing" ? t("enc.preparing") : t("enc.capturing")}
            <Show when={run.progress()}>
              {/* Text in JSX, so that it follows each progress event rather than the first. */}
              {(progress) => (
                <>
                  {` · ${t("enc.remaining")} ${formatTime(remainingSeconds(progress().done, progress().total))} / ${formatTime(progress().total)}`}
                </>
              )}
            </Show>
          </p>
          <Show when={run.stalled()}>
            <p class="banner enc-stalled" role="status">
              {t("enc.stalled")}
            </p>
          </Show>
          <button type="button" class="ghost" onClick={() => void run.stop()}>
            {t("enc.stop")}
          </button>
        </section>
      </Show>

      <Show when={run.error()}>
        {(text) => (
          <section class="card enc-error" role="alert">
            <p class="error-line">{text()}</p>
          </section>
        )}
      </Show>

      <Show when={run.phase() === "cancelled"}>
        <section class="card enc-cancelled">
          <p class="lead">{t("enc.cancelled")}</p>
        </section>
      </Show>

      <Show when={run.report()?.blocks.length ? run.report() : null}>
        {(report) => (
          <div class="banner enc-blocks" role="status">
            <strong class="banner-title">{t("enc.noComparison")}</strong>
            <For each={report().blocks}>{(block) => <p>{blockText(block)}</p>}</For>
          </div>
        )}
      </Show>

      <Show when={shown() ? run.report() : null}>
        {(report) => (
          <section class="card enc-report" data-zone="measure">
            <ReportView report={report()} />
          </section>
        )}
      </Show>

      <Show when={run.logs().length > 0}>
        <section class="card enc-log" data-zone="detail">
          <details>
            <summary>{t("enc.logTitle")}</summary>
            <pre>
              <For each={run.logs()}>
                {(line) => (
                  <>
                    {line}
                    <br />
                  </>
                )}
              </For>
            </pre>
          </details>
        </section>
      </Show>
    </div>
  );
}

function PickedPath(props: { path: string | null; none: string; tour: string }) {
  return (
    <span class="picked" classList={{ none: props.path === null }} title={props.path ?? undefined} data-tour={props.tour}>
      {props.path === null ? props.none : baseName(props.path)}
    </span>
  );
}

export function ReportView(props: { report: EncodeReport }) {
  const alignment = () => props.report.alignment;
  const probe = () => props.report.lag_constancy_probe;
  return (
    <>
      <Show when={alignment()}>
        {(a) => (
          <p class="enc-summary">
            {t("enc.lag")} <strong>{fixed(a().lag_samples, 0)}</strong> ({fixed(a().lag_ms, 2)} ms) · {t("enc.captureLevel")}{" "}
            <strong>{fixed(a().gain_db, 2)} dB</strong> · {t("enc.lagSpread")} {fixed(a().lag_dispersion, 0)} ·{" "}
            {t("enc.coarseCorr")} {fixed(a().coarse_corr, 3)}
            <Show when={a().dialnorm_db !== null}> · dialnorm {fixed(a().dialnorm_db, 0)} dB</Show>
          </p>
        )}
      </Show>
      <Show when={alignment()?.per_channel_lag}>
        <p class="hint">{t("enc.perChannelLag")}</p>
      </Show>
      <Show when={!props.report.thresholds_calibrated}>
        <p class="hint enc-provisional">{fillPlaceholders(t("enc.provisional"), { v: props.report.thresholds_version })}</p>
      </Show>
      <Show when={probe()?.status !== "probed"}>
        <p class="enc-warning">
          {t("enc.continuityNotVerified")} {probe()?.reason ?? ""}
        </p>
      </Show>
      <Show when={props.report.unverified_channel_map.length > 0}>
        <p class="enc-warning">
          {t("enc.unverifiedMap")} {props.report.unverified_channel_map.join(", ")}
        </p>
      </Show>
      <table class="check-table enc-table" data-tour="enc-results">
        <thead>
          <tr>
            <th>{t("enc.th.channel")}</th>
            <th>{t("enc.th.lag")}</th>
            <th>{t("enc.th.gain")}</th>
            <th>{t("enc.th.lufs")}</th>
            <th>{t("enc.th.tp")}</th>
            <th>{t("enc.th.rms")}</th>
            <th>{t("enc.th.residual")}</th>
            <th>{t("enc.th.corr")}</th>
          </tr>
        </thead>
        <tbody>
          <For each={props.report.channels}>
            {(channel) => (
              <tr>
                <td>
                  {channel.label}
                  {channel.map_unverified ? " *" : ""}
                </td>
                <td>
                  {fixed(channel.lag_samples, 0)}
                  {channel.lag_unreliable ? ` (${t("enc.global")})` : ""}
                </td>
                <td>{fixed(channel.gain_db, 2)}</td>
                <td>{fixed(channel.lufs_delta, 2)}</td>
                <td>{fixed(channel.true_peak_delta_db, 2)}</td>
                <td>{fixed(channel.rms_delta_db, 2)}</td>
                <td>
                  {channel.residual_db !== null && Number.isFinite(channel.residual_db)
                    ? channel.residual_db.toFixed(1)
                    : t("enc.masterSilent")}
                </td>
                <td>{fixed(channel.correlation, 3)}</td>
              </tr>
            )}
          </For>
        </tbody>
      </table>
      <Show when={props.report.advisories.length > 0}>
        <ul class="enc-advisories">
          <For each={props.report.advisories}>{(advisory) => <li class={`adv-${advisory.level}`}>{advisory.message}</li>}</For>
        </ul>
      </Show>
    </>
  );
}
