// The notice area between the header and the tab bar.
import { Show } from "solid-js";

import type { ReportOpener } from "./reports";
import type { QcController, StripNotice } from "../screens/qc/qc";
import type { TabId } from "./tabs";
import { UpdateNotice } from "./UpdateNotice";
import type { UpdateController } from "./updates";
import { hostLossText, type HostLoss } from "../bridge";
import { t } from "../i18n/i18n";
import { shortName } from "../screens/qc/strip";
import { fillPlaceholders } from "../shared/format";
import { icons } from "../shared/icons";

/** The banner text of a strip notice: after a save it depends on which file the QC view shows. */
export function stripBannerText(notice: StripNotice, qcPath: string | undefined): string {
  let text = notice.text;
  if (notice.saved) {
    if (qcPath !== notice.saved.output) text = notice.saved.away;
    else text = notice.saved.checkFailed ? notice.saved.failed : notice.saved.here;
  }
  return `${shortName(notice.about, qcPath)}: ${text}`;
}

export interface NoticesProps {
  qc: QcController;
  tab: TabId;
  updates?: UpdateController;
  /** A report the served page could not open a tab for is offered here as a link. */
  reports?: ReportOpener;
  /** Files were dropped on the served page, which cannot take them: say where they are chosen. */
  browserDrop?: boolean;
  onDismissBrowserDrop?: () => void;
  /** The served page's host is gone or refuses the page: nothing works until the page is opened anew. */
  hostLoss?: HostLoss;
}

export function Notices(props: NoticesProps) {
  // The QC view shows a notice in place while it shows the file the notice belongs to.
  const banner = () => {
    const notice = props.qc.stripNotice();
    if (!notice) return undefined;
    const inPlace = props.tab === "qc" && props.qc.analysis() !== undefined && notice.inline === props.qc.qcPath();
    return inPlace ? undefined : notice;
  };
  return (
    <div class="notices">
      <Show when={props.hostLoss}>
        {(loss) => (
          <div class="notice error host-loss" role="alert">
            <span class="notice-text wrap">{hostLossText(loss())}</span>
          </div>
        )}
      </Show>
      <Show when={props.updates}>{(updates) => <UpdateNotice updates={updates()} />}</Show>
      <Show when={props.reports?.offered()}>
        {(report) => (
          <div class="notice report-offer" role="status">
            <span class="notice-text wrap">{fillPlaceholders(t("report.ready"), { name: report().name })}</span>
            <a class="notice-action primary" href={report().address} target="_blank" rel="noopener noreferrer">
              {t("report.openLink")}
            </a>
            <button type="button" class="notice-close" aria-label={t("strip.dismissAria")} onClick={() => props.reports?.dismissOffer()}>
              {icons.close()}
            </button>
          </div>
        )}
      </Show>
      <Show when={props.browserDrop}>
        <div class="notice browser-drop" role="status">
          <span class="notice-text wrap">{t("chooser.noDrop")}</span>
          <button type="button" class="notice-close" aria-label={t("strip.dismissAria")} onClick={() => props.onDismissBrowserDrop?.()}>
            {icons.close()}
          </button>
        </div>
      </Show>
      <Show when={banner()}>
        {(notice) => (
          <div class="notice" classList={{ error: notice().error }} role={notice().error ? "alert" : "status"}>
            <span class="notice-text wrap">{stripBannerText(notice(), props.qc.qcPath())}</span>
            <button
              type="button"
              class="notice-close"
              aria-label={t("strip.dismissAria")}
              onClick={() => props.qc.setStripNotice(undefined)}
            >
              {icons.close()}
            </button>
          </div>
        )}
      </Show>
    </div>
  );
}
