// The table of a folder run: one row per file with its verdict, name, layout or error, level and
// true peak, and the pass · warn · fail counts under it. A row with an analysis opens it.
import { For } from "solid-js";

import { batchCounts, rowDetail, rowLoudness, rowTruePeak, rowVerdict } from "./batchTable";
import type { BatchRow } from "./qcBackend";

import { t } from "../../i18n/i18n";
import { VerdictLabel } from "../../shared/components";

export function BatchTable(props: { rows: BatchRow[]; onOpen(row: BatchRow): void }) {
  const counts = () => batchCounts(props.rows);
  return (
    <>
      <h2 class="batch-heading">
        {t("batch.batch")} · {props.rows.length} {t("batch.files")}
      </h2>
      <table class="batch-table">
        <tbody>
          <For each={props.rows}>
            {(row) => (
              <tr
                class={`batch-row ${rowVerdict(row).toLowerCase()}`}
                classList={{ clickable: row.analysis !== null }}
                onClick={() => props.onOpen(row)}
              >
                <td class="batch-status">
                  <VerdictLabel status={rowVerdict(row)} />
                </td>
                <td class="batch-name" title={row.path}>
                  {row.name}
                </td>
                <td class="batch-detail" classList={{ "row-error": row.error !== null }}>
                  {rowDetail(row)}
                </td>
                <td class="batch-level">{rowLoudness(row)}</td>
                <td class="batch-level">{rowTruePeak(row)}</td>
              </tr>
            )}
          </For>
        </tbody>
      </table>
      <p class="batch-summary">
        {counts().pass} {t("batch.pass")} · {counts().warn} {t("batch.warn")} · {counts().fail} {t("batch.fail")}
      </p>
    </>
  );
}
