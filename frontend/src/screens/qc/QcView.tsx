// The QC view as the shell hosts it: the Netflix variant choice, then one of three views: the
// result of the shown file, the list of a folder run, or the drop zone (idle or busy).
import { For, Show, type JSX } from "solid-js";

import { DropZone } from "./DropZone";
import { ErrorLine } from "./ErrorLine";
import { ResultView } from "./ResultView";

import type { QcController } from "../../app/qc";
import { t } from "../../i18n/i18n";
import { VerdictLabel } from "../../shared/components";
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
  /** The strip tool's row under a "Silent objects" warning; none until that tool is present. */
  stripRow?: (path: string) => JSX.Element;
}

function rowVerdict(row: BatchRow): Status {
  if (row.error !== null) return "Fail";
  return row.analysis ? overallVerdict(row.analysis.report) : "Skip";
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
        keyed
        fallback={
          <Show
            when={!props.qc.busy() && props.qc.batchRows()}
            fallback={
              <DropZone
                qc={props.qc}
                spec={spec()}
                dragging={props.dragging}
                onOpenFile={() => props.onOpenFile()}
                onOpenFolder={() => props.onOpenFolder()}
              />
            }
          >
            {(rows) => <BatchList qc={props.qc} rows={rows()} />}
          </Show>
        }
      >
        {(analysis) => <ResultView qc={props.qc} analysis={analysis} spec={spec()} stripRow={props.stripRow} />}
      </Show>
    </div>
  );
}
