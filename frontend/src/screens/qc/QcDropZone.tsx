// The QC view's drop zone: what to drop and the buttons to browse while idle, the pulse and the
// file's name while a check runs, and the error line of a failed run.
import { For, Show } from "solid-js";

import { ErrorLine } from "./ErrorLine";
import type { QcController } from "./qc";
import { t } from "../../i18n/i18n";
import { DropZone } from "../../shared/DropZone";
import { baseName, fillPlaceholders } from "../../shared/format";
import { icons } from "../../shared/icons";
import { isNetflixSpec } from "../../shared/deliverySpecs";
import type { SpecRow } from "../../wire";

const FORMAT_CHIPS = ["ADM WAV", "BW64", "MP4", "IAMF"];

export interface QcDropZoneProps {
  qc: QcController;
  spec: SpecRow | undefined;
  dragging: boolean;
  onOpenFile(): void;
  onOpenFolder(): void;
  /** The served page, which takes no dropped file: the card names its buttons instead. */
  served?: boolean;
}

export function QcDropZone(props: QcDropZoneProps) {
  const netflix = () => isNetflixSpec(props.spec);
  // The served page takes no dropped file: its line names the two buttons instead.
  const sub = () =>
    props.served ? fillPlaceholders(t("dz.subServed"), { choose: t("dz.choose"), folder: t("ctl.openFolder") }) : t("dz.sub");
  const busyName = () => {
    const path = props.qc.qcPath();
    return path === undefined ? t("dz.folder") : baseName(path);
  };
  return (
    <DropZone
      icon={<span class="dz-icon">{icons.tray()}</span>}
      title={netflix() ? props.spec?.name : t(props.served ? "dz.titleServed" : "dz.title")}
      sub={netflix() ? t("dz.choose") : sub()}
      actions={[
        { label: t("dz.choose"), onChoose: () => props.onOpenFile(), tour: "qc-open" },
        { label: t("ctl.openFolder"), onChoose: () => props.onOpenFolder(), secondary: true },
      ]}
      busy={props.qc.busy()}
      busyText={`${t("dz.analyzing")} ${busyName()}…`}
      footer={<ErrorLine text={props.qc.errorText()} />}
      dragging={props.dragging}
    >
      <div class="chips">
        <Show when={netflix()} fallback={<For each={FORMAT_CHIPS}>{(chip) => <span class="chip">{chip}</span>}</For>}>
          <span class="chip">{props.spec?.netflix_accepts_pcm ? "LPCM WAV / BWF" : "BWAV ADM"}</span>
        </Show>
      </div>
    </DropZone>
  );
}
