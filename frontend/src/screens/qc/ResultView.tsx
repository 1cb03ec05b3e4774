// The QC result of one file: the file card (verdict, facts, loudness and its basis, the
// renderer report, the Dolby metadata meters), the authenticity card, the check table and the
// object map. Every text that comes from the file or the backend is laid out as text.
import { For, onMount, Show, type JSX } from "solid-js";

import { ErrorLine } from "./ErrorLine";
import { ObjectMap } from "./ObjectMap";
import {
  admFact,
  authenticityBadgeKey,
  basisLabel,
  combTooltip,
  dialnormText,
  formatBitDepth,
  formatDuration,
  formatSampleRate,
  hasRendererRow,
  loudnessFigure,
  markupRuns,
  nonFiniteLine,
  objectSection,
  sourceChannelsLine,
  stampKeys,
  trimMeters,
  unavailableBanner,
  warningBanners,
  type Banner,
  type Meter,
} from "./resultFacts";
import type { QcController } from "./qc";
import { t } from "../../i18n/i18n";
import { VerdictLabel } from "../../shared/components";
import { focusIfLost } from "../../shared/focus";
import { baseName, formatTruePeak, formatValue, iamfSummary } from "../../shared/format";
import { overallVerdict } from "../../shared/verdict";
import type { Analysis, AuthenticityReport, CheckReport, SpecRow } from "../../wire";

export interface ResultViewProps {
  qc: QcController;
  analysis: Analysis;
  spec: SpecRow | undefined;
  /** The strip tool's row under a "Silent objects" warning. */
  stripRow?: (path: string) => JSX.Element;
}

function Stamp(props: { text: string }) {
  return (
    <span class="stamp">
      <For each={markupRuns(props.text)}>{(run) => (run.bold ? <strong>{run.text}</strong> : run.text)}</For>
    </span>
  );
}

function WarningBanner(props: { banner: Banner }) {
  return (
    <div class="banner warn" role="note">
      <strong class="banner-title">{props.banner.title}</strong>
      <p>{props.banner.body}</p>
    </div>
  );
}

function Fact(props: { label: string; children: JSX.Element; title?: string }) {
  return (
    <div class="fact">
      <dt>{props.label}</dt>
      <dd title={props.title}>{props.children}</dd>
    </div>
  );
}

function Meters(props: { meters: Meter[]; zone: string; tour: string }) {
  return (
    <div class="meters" data-zone={props.zone} data-tour={props.tour}>
      <For each={props.meters}>
        {(meter) => (
          <div class="meter">
            <span class="meter-label">{meter.label}</span>
            <span class="meter-value">{meter.value}</span>
          </div>
        )}
      </For>
    </div>
  );
}

/** A picked file by its name, with the whole path as its tooltip; the fallback text otherwise. */
function PickedFile(props: { path: string | undefined; none: string }) {
  return (
    <Show when={props.path} fallback={<span class="picked none">{props.none}</span>}>
      {(path) => (
        <span class="picked" title={path()}>
          {baseName(path())}
        </span>
      )}
    </Show>
  );
}

function AuthenticityCard(props: { report: AuthenticityReport }) {
  const discrete = () => props.report.verdict === "likely-discrete";
  const score = () => Math.max(0, Math.min(100, props.report.score));
  return (
    <section class="card auth-card" data-zone="measure" classList={{ discrete: discrete() }}>
      <h3 class="section-title">
        {t("auth.title")} <span class="tag">{t("auth.provisional")}</span>
      </h3>
      <div class="auth-score">
        <span class="auth-bar">
          <span class="auth-fill" style={{ width: `${score()}%` }} />
        </span>
        <span class="auth-number">{props.report.score}</span>
        <span class="auth-badge">{t(authenticityBadgeKey(props.report.verdict))}</span>
      </div>
      <dl class="facts auth-facts">
        <Fact label={t("auth.heightCoherence")}>{formatValue(props.report.height_coherence, 2, "")}</Fact>
        <Fact label={t("auth.overheadRedundancy")}>{formatValue(props.report.overhead_redundancy, 2, "")}</Fact>
        <Fact label={t("auth.envelopeSimilarity")}>{formatValue(props.report.envelope_similarity, 2, "")}</Fact>
        <Fact label={t("auth.combTerm")} title={combTooltip(props.report.comb_prominence, props.report.comb_delay_ms)}>
          {formatValue(props.report.comb_term, 2, "")}
        </Fact>
        <Show when={props.report.object_static_ratio !== null}>
          <Fact label={t("auth.objectStaticRatio")}>
            {formatValue((props.report.object_static_ratio ?? 0) * 100, 0, "%")}
          </Fact>
        </Show>
      </dl>
    </section>
  );
}

function CheckSection(props: {
  qc: QcController;
  report: CheckReport;
  stripRow?: (path: string) => JSX.Element;
  noticeRef?: (line: HTMLElement) => void;
}) {
  const inlineNotice = () => {
    const notice = props.qc.stripNotice();
    return notice && notice.inline === props.qc.qcPath() ? notice : undefined;
  };
  const stripOffered = (name: string, status: string) => {
    const path = props.qc.qcPath();
    return name === "Silent objects" && status === "Warn" && path !== undefined && !props.qc.stripOfferHidden().has(path)
      ? path
      : undefined;
  };
  return (
    <section class="card checks" data-zone="compare">
      <h3 class="section-title" data-tour="qc-checks">
        {props.report.spec_name}
      </h3>
      <Show when={inlineNotice()}>
        {(notice) => {
          // The strip button that led here has made way for the notice (or for the new master's
          // check): the notice takes the focus it had.
          let line!: HTMLParagraphElement;
          onMount(() => focusIfLost(line));
          return (
            <p
              ref={(element) => {
                line = element;
                props.noticeRef?.(element);
              }}
              class="strip-inline"
              classList={{ error: notice().error }}
              role={notice().error ? "alert" : "status"}
              tabindex="-1"
            >
              {notice().text}
            </p>
          );
        }}
      </Show>
      <table class="check-table">
        <tbody>
          <For each={props.report.items}>
            {(item) => (
              <>
                <tr class={`check-row ${item.status.toLowerCase()}`}>
                  <td class="check-status">
                    <VerdictLabel status={item.status} />
                  </td>
                  <td class="check-name">{item.name}</td>
                  <td class="check-expected">{item.expected}</td>
                  <td class="check-actual">{item.actual}</td>
                </tr>
                <Show when={item.note !== ""}>
                  <tr class="note-row">
                    <td />
                    <td colSpan={3}>{item.note}</td>
                  </tr>
                </Show>
                <Show when={props.stripRow && stripOffered(item.name, item.status)}>
                  {(path) => (
                    <tr class="strip-row">
                      <td />
                      <td colSpan={3}>{props.stripRow?.(path())}</td>
                    </tr>
                  )}
                </Show>
              </>
            )}
          </For>
        </tbody>
      </table>
    </section>
  );
}

export function ResultView(props: ResultViewProps) {
  const probe = () => props.analysis.probe;
  const loudness = () => props.analysis.loudness;
  const trims = () => probe().dbmd?.atmos_trims ?? undefined;
  const busy = () => props.qc.busy();
  // The control that started the check (a file chooser's button, the strip's) has made way for
  // the running check: the result takes the focus, at its strip notice when it has one.
  let heading!: HTMLHeadingElement;
  let notice: HTMLElement | undefined;
  onMount(() => focusIfLost(notice?.isConnected ? notice : heading));
  return (
    <>
      <ErrorLine text={props.qc.errorText()} />
      <section class="card file-card" data-zone="source" classList={{ stamped: stampKeys(probe(), props.spec).length > 0 }}>
        <Show when={stampKeys(probe(), props.spec).length > 0}>
          <div class="stamps">
            <For each={stampKeys(probe(), props.spec)}>{(key) => <Stamp text={t(key)} />}</For>
          </div>
        </Show>
        <div class="result-head" data-tour="qc-verdict">
          <VerdictLabel status={overallVerdict(props.analysis.report)} large />
          <h2 ref={heading} title={probe().path} tabindex="-1">
            {baseName(props.qc.qcPath() ?? probe().path)}
          </h2>
        </div>
        <For each={warningBanners(probe(), props.spec)}>{(banner) => <WarningBanner banner={banner} />}</For>
        <dl class="facts" data-tour="qc-facts">
          <Fact label={t("fact.format")}>{probe().format}</Fact>
          <Fact label={t("fact.channels")}>{probe().channels}</Fact>
          <Fact label={t("fact.sampleRate")}>{formatSampleRate(probe().sample_rate)}</Fact>
          <Fact label={t("fact.bitDepth")}>{formatBitDepth(probe().bits_per_sample)}</Fact>
          <Fact label={t("fact.duration")}>{formatDuration(probe().duration_secs)}</Fact>
          <Show when={probe().iamf} fallback={<Fact label="ADM">{admFact(probe())}</Fact>}>
            {(iamf) => <Fact label="IAMF">{iamfSummary(iamf())}</Fact>}
          </Show>
        </dl>
        <Show when={probe().container !== "iamf"}>
          <div class="pick-row" data-tour="qc-stereo">
            <span class="pick-label">{t("ship.stereoRefLabel")}</span>
            <PickedFile path={props.qc.stereoRef()} none={t("ship.stereoRefNone")} />
            <button type="button" class="ghost" onClick={() => void props.qc.pickStereoRef()}>
              {t("ship.stereoRefPick")}
            </button>
          </div>
        </Show>
        <Show when={loudness()}>
          {(record) => (
            <>
              <Meters
                zone="measure"
                tour="qc-loudness"
                meters={[
                  { label: "Integrated", value: loudnessFigure(record(), formatValue(record().integrated_lufs, 1, " LUFS")) },
                  { label: "True Peak", value: loudnessFigure(record(), formatTruePeak(record().true_peak_dbtp, record().basis)) },
                  { label: "Loudness Range", value: loudnessFigure(record(), formatValue(record().loudness_range_lu, 1, " LU")) },
                ]}
              />
              <Show when={nonFiniteLine(record())}>{(line) => <p class="hint non-finite">{line()}</p>}</Show>
              <div class="kv-row basis-row">
                <span class="pick-label">{t("qc.basis")}</span>
                <span class="basis-label">{basisLabel(record().basis)}</span>
              </div>
              <Show when={sourceChannelsLine(record())}>
                {(line) => <p class="hint source-channels">{line()}</p>}
              </Show>
            </>
          )}
        </Show>
        <Show when={hasRendererRow(probe())}>
          <div class="pick-row renderer-row">
            <span class="pick-label">Dolby Renderer report</span>
            <PickedFile path={props.qc.rendererReport()} none={t("qc.rendererNone")} />
            <button type="button" class="ghost" disabled={busy()} onClick={() => void props.qc.importRendererReport()}>
              {t("qc.rendererImport")}
            </button>
            <Show when={props.qc.rendererReport()}>
              <button type="button" class="ghost" disabled={busy()} onClick={() => props.qc.clearRendererReport()}>
                {t("qc.rendererClear")}
              </button>
            </Show>
          </div>
          <p class="hint">
            {loudness()?.basis === "dolby-renderer-report" ? t("qc.rendererExact") : t("qc.rendererHint")}
          </p>
        </Show>
        <Show when={unavailableBanner(props.analysis)}>{(banner) => <WarningBanner banner={banner()} />}</Show>
        <Show when={dialnormText(probe().dbmd)}>
          {(value) => <Meters zone="detail" tour="qc-dialnorm" meters={[{ label: "Dialnorm", value: value() }]} />}
        </Show>
        <Show when={trims()}>{(value) => <Meters zone="compare" tour="qc-downmix" meters={trimMeters(value())} />}</Show>
      </section>
      <Show when={props.analysis.authenticity}>{(report) => <AuthenticityCard report={report()} />}</Show>
      <Show when={props.analysis.report}>
        {(report) => (
          <CheckSection qc={props.qc} report={report()} stripRow={props.stripRow} noticeRef={(line) => (notice = line)} />
        )}
      </Show>
      <Show when={objectSection(probe()) === "map"}>
        <ObjectMap probe={probe()} />
      </Show>
      <Show when={objectSection(probe()) === "none"}>
        <section class="card objmap-none" data-zone="detail">
          <p class="lead">{t("objmap.noObjects")}</p>
        </section>
      </Show>
      <Show when={props.qc.batchRows()}>
        <button type="button" class="ghost back" onClick={() => props.qc.backToFolder()}>
          {t("batch.back")}
        </button>
      </Show>
    </>
  );
}
