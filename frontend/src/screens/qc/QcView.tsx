// The QC view as the shell hosts it: the Netflix variant choice, the drop zone (idle or busy),
// the verdict of the shown file and the list of a folder run.
import { For, Show } from "solid-js";

import type { QcController } from "../../app/qc";
import { t } from "../../i18n/i18n";
import { BusyPulse, VerdictLabel } from "../../shared/components";
import { baseName } from "../../shared/format";
import { icons } from "../../shared/icons";
import { isNetflixSpec, NETFLIX_LABEL, netflixVariantLabel } from "../../shared/specs";
import { overallVerdict } from "../../shared/verdict";
import type { BatchRow, SpecRow, Status } from "../../wire";

export interface QcViewProps {
  qc: QcController;
  specs: SpecRow[];
  specId: string;
  onSpec(id: string): void;
  dragging: boolean;
  onOpenFile(): void;
  onOpenFolder(): void;
}

function rowVerdict(row: BatchRow): Status {
  if (row.error !== null) return "Fail";
  return row.analysis ? overallVerdict(row.analysis.report) : "Skip";
}

function ErrorLine(props: { text: string | undefined }) {
  return (
    <Show when={props.text}>
      {(text) => (
        <p class="error-line" role="alert">
          {text()}
        </p>
      )}
    </Show>
  );
}

function NetflixVariants(props: { specs: SpecRow[]; specId: string; onSpec(id: string): void }) {
  const variants = () => props.specs.filter(isNetflixSpec);
  return (
    <label class="variant-select">
      <span>{NETFLIX_LABEL}</span>
      <select onChange={(event) => props.onSpec(event.currentTarget.value)}>
        <For each={variants()}>
          {(spec) => (
            <option value={spec.id} selected={spec.id === props.specId}>
              {netflixVariantLabel(spec)}
            </option>
          )}
        </For>
      </select>
    </label>
  );
}

function DropZone(props: QcViewProps & { spec: SpecRow | undefined }) {
  const netflix = () => isNetflixSpec(props.spec);
  return (
    <section
      class="card drop-zone"
      classList={{ dragging: props.dragging, busy: props.qc.busy() }}
      data-zone="source"
      onClick={() => props.onOpenFile()}
    >
      <Show
        when={!props.qc.busy()}
        fallback={
          <div class="dz-busy">
            <BusyPulse />
            <p>
              {t("dz.analyzing")} {props.qc.qcPath() !== undefined ? baseName(props.qc.qcPath() ?? "") : t("dz.folder")}…
            </p>
          </div>
        }
      >
        <span class="dz-icon">{icons.tray()}</span>
        <h2 class="dz-title">{netflix() ? props.spec?.name : t("dz.title")}</h2>
        <p class="dz-sub">{netflix() ? t("dz.choose") : t("dz.sub")}</p>
        <div class="chips">
          <Show
            when={netflix()}
            fallback={<For each={["ADM WAV", "BW64", "MP4", "IAMF"]}>{(chip) => <span class="chip">{chip}</span>}</For>}
          >
            <span class="chip">{props.spec?.netflix_accepts_pcm ? "LPCM WAV / BWF" : "BWAV ADM"}</span>
          </Show>
        </div>
        <div class="dz-buttons">
          <button
            type="button"
            class="dz-btn"
            data-tour="qc-open"
            onClick={(event) => {
              event.stopPropagation();
              props.onOpenFile();
            }}
          >
            {t("dz.choose")}
          </button>
          <button
            type="button"
            class="dz-btn2"
            onClick={(event) => {
              event.stopPropagation();
              props.onOpenFolder();
            }}
          >
            {t("ctl.openFolder")}
          </button>
        </div>
      </Show>
      <ErrorLine text={props.qc.errorText()} />
    </section>
  );
}

function BatchList(props: { qc: QcController; rows: BatchRow[] }) {
  const count = (status: Status) => props.rows.filter((row) => rowVerdict(row) === status).length;
  return (
    <section class="card batch" data-zone="source">
      <ErrorLine text={props.qc.errorText()} />
      <h2>
        {t("batch.batch")} · {props.rows.length} {t("batch.files")}
      </h2>
      <ul class="batch-rows">
        <For each={props.rows}>
          {(row) => (
            <li
              class={rowVerdict(row).toLowerCase()}
              classList={{ clickable: row.analysis !== null }}
              onClick={() => props.qc.openBatchRow(row)}
            >
              <VerdictLabel status={rowVerdict(row)} />
              <span class="nm">{row.name}</span>
              <Show when={row.error}>{(error) => <span class="row-error">{error()}</span>}</Show>
            </li>
          )}
        </For>
      </ul>
      <p class="batch-summary">
        {count("Pass")} {t("batch.pass")} · {count("Warn")} {t("batch.warn")} · {count("Fail")} {t("batch.fail")}
      </p>
    </section>
  );
}

export function QcView(props: QcViewProps) {
  const spec = () => props.specs.find((row) => row.id === props.specId);
  return (
    <div class="qc-view">
      <Show when={isNetflixSpec(spec())}>
        <NetflixVariants specs={props.specs} specId={props.specId} onSpec={props.onSpec} />
      </Show>
      <Show
        when={props.qc.analysis()}
        fallback={
          <Show when={!props.qc.busy() && props.qc.batchRows()} fallback={<DropZone {...props} spec={spec()} />}>
            {(rows) => <BatchList qc={props.qc} rows={rows()} />}
          </Show>
        }
      >
        {(analysis) => (
          <>
            <ErrorLine text={props.qc.errorText()} />
            <section class="card result-head" data-zone="source" data-tour="qc-verdict">
              <VerdictLabel status={overallVerdict(analysis().report)} large />
              <h2 title={analysis().probe.path}>{baseName(props.qc.qcPath() ?? analysis().probe.path)}</h2>
              <Show when={analysis().report}>{(report) => <p class="spec-name">{report().spec_name}</p>}</Show>
            </section>
            <Show when={props.qc.batchRows()}>
              <button type="button" class="ghost back" onClick={() => props.qc.backToFolder()}>
                {t("batch.back")}
              </button>
            </Show>
          </>
        )}
      </Show>
    </div>
  );
}
