// The QC view as the shell hosts it: the Netflix variant choice, then one of three views: the
// result of the shown file, the list of a folder run, or the drop zone (idle or busy).
import { For, Show, type JSX } from "solid-js";

import { BatchTable } from "./BatchTable";
import { QcDropZone } from "./QcDropZone";
import { ErrorLine } from "./ErrorLine";
import type { BatchRow } from "./qcBackend";
import { ResultView } from "./ResultView";

import type { QcController } from "./qc";
import { isNetflixSpec, NETFLIX_LABEL, netflixVariantLabel } from "../../shared/deliverySpecs";
import type { SpecRow } from "../../wire";

export interface QcViewProps {
  qc: QcController;
  specs: SpecRow[];
  specId: string;
  onSpec(id: string): void;
  dragging: boolean;
  onOpenFile(): void;
  onOpenFolder(): void;
  /** The served page, which takes no dropped file. */
  served?: boolean;
  /** The strip tool's row under a "Silent objects" warning. */
  stripRow?: (path: string) => JSX.Element;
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

function BatchView(props: { qc: QcController; rows: BatchRow[] }) {
  return (
    <section class="card batch" data-zone="source">
      <ErrorLine text={props.qc.errorText()} />
      <BatchTable rows={props.rows} onOpen={(row) => props.qc.openBatchRow(row)} />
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
              <QcDropZone
                qc={props.qc}
                spec={spec()}
                dragging={props.dragging}
                onOpenFile={() => props.onOpenFile()}
                onOpenFolder={() => props.onOpenFolder()}
                served={props.served}
              />
            }
          >
            {(rows) => <BatchView qc={props.qc} rows={rows()} />}
          </Show>
        }
      >
        {(analysis) => <ResultView qc={props.qc} analysis={analysis} spec={spec()} stripRow={props.stripRow} />}
      </Show>
    </div>
  );
}
