// The QC view's drop zone: what to drop and the buttons to browse while idle, the pulse and the
// file's name while a check runs.
import { For, Show } from "solid-js";

import { ErrorLine } from "./ErrorLine";
import type { QcController } from "../../app/qc";
import { t } from "../../i18n/i18n";
import { BusyPulse } from "../../shared/components";
import { baseName } from "../../shared/format";
import { icons } from "../../shared/icons";
import { isNetflixSpec } from "../../shared/deliverySpecs";
import type { SpecRow } from "../../wire";

const FORMAT_CHIPS = ["ADM WAV", "BW64", "MP4", "IAMF"];

export interface DropZoneProps {
  qc: QcController;
  spec: SpecRow | undefined;
  dragging: boolean;
  onOpenFile(): void;
  onOpenFolder(): void;
}

export function DropZone(props: DropZoneProps) {
  const netflix = () => isNetflixSpec(props.spec);
  const busyName = () => {
    const path = props.qc.qcPath();
    return path === undefined ? t("dz.folder") : baseName(path);
  };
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
              {t("dz.analyzing")} {busyName()}…
            </p>
          </div>
        }
      >
        <span class="dz-icon">{icons.tray()}</span>
        <h2 class="dz-title">{netflix() ? props.spec?.name : t("dz.title")}</h2>
        <p class="dz-sub">{netflix() ? t("dz.choose") : t("dz.sub")}</p>
        <div class="chips">
          <Show when={netflix()} fallback={<For each={FORMAT_CHIPS}>{(chip) => <span class="chip">{chip}</span>}</For>}>
            <span class="chip">{props.spec?.netflix_accepts_pcm ? "LPCM WAV / BWF" : "BWAV ADM"}</span>
          </Show>
        </div>
        <div class="dz-buttons">
          <button type="button" class="dz-btn" data-tour="qc-open" onClick={(event) => {
            // A button's click opens its own dialog and is not also a click on the zone.
            event.stopPropagation();
            props.onOpenFile();
          }}>
            {t("dz.choose")}
          </button>
          <button type="button" class="dz-btn2" onClick={(event) => {
            event.stopPropagation();
            props.onOpenFolder();
          }}>
            {t("ctl.openFolder")}
          </button>
        </div>
      </Show>
      <ErrorLine text={props.qc.errorText()} />
    </section>
  );
}
