// The strip tool's row under a warning "Silent objects" check: the button and what it does.
import type { StripController } from "./strip";
import { busyText } from "./strip";
import type { QcController } from "./qc";
import { t } from "../../i18n/i18n";

export function StripPanel(props: { qc: QcController; strip: StripController }) {
  const label = () => {
    const busy = props.strip.busyPath();
    return busy === undefined ? t("strip.button") : busyText(busy, props.strip.phase(), props.qc.qcPath());
  };
  return (
    <div class="strip-panel">
      <button
        type="button"
        class="ghost strip-button"
        disabled={props.qc.busy() || props.strip.busyPath() !== undefined}
        onClick={() => void props.strip.runStrip()}
      >
        {label()}
      </button>
      <span class="hint strip-hint">{t("strip.hint")}</span>
    </div>
  );
}
