// The update notice in the shell's notice area: what the update controller's state says, with
// its buttons, on one line cut with an ellipsis; the whole text is the tooltip of the line. The
// release notes come from the network and are only ever a tooltip text. Every state, failures
// included, is drawn in the accent style: the warn colour belongs to the strip tool's failures.
import { Show } from "solid-js";

import type { UpdateController } from "./updates";
import { t } from "../i18n/i18n";
import { fillPlaceholders } from "../shared/format";
import { icons } from "../shared/icons";

interface NoticeView {
  text: string;
  install?: boolean;
  skip?: boolean;
  download?: boolean;
  close?: boolean;
}

function viewOf(updates: UpdateController): NoticeView | undefined {
  const info = updates.info();
  const v = info?.version ?? "";
  const cur = info?.currentVersion ?? "";
  switch (updates.state()) {
    case "available":
      return { text: fillPlaceholders(t("update.available"), { v, cur }), install: true, skip: true, close: true };
    case "installing": {
      const progress = updates.progress();
      if (progress === undefined) return { text: fillPlaceholders(t("update.installing"), { v }) };
      return { text: fillPlaceholders(t("update.downloading"), { v, p: Math.round(progress * 100) }) };
    }
    case "uptodate":
      return { text: fillPlaceholders(t("update.upToDate"), { cur }), close: true };
    case "packaged":
      return { text: t("settings.updatesPackaged"), close: true };
    case "unreachable": {
      const why = updates.failure();
      const text = why ? fillPlaceholders(t("update.unreachableWhy"), { why }) : t("update.unreachable");
      return { text, download: true, close: true };
    }
    case "error":
      switch (updates.errorClass()) {
        case "busy":
          return { text: t("update.errBusy"), install: true, close: true };
        case "readonly":
          return { text: t("update.errReadonly"), download: true, close: true };
        default:
          return { text: t("update.errGeneric"), download: true, close: true };
      }
    default:
      return undefined;
  }
}

export function UpdateNotice(props: { updates: UpdateController }) {
  const view = () => viewOf(props.updates);
  const notes = () => props.updates.info()?.notes ?? undefined;
  return (
    <Show when={view()}>
      {(shown) => (
        <div class="notice update-notice" role="status" title={notes()}>
          <span class="notice-text" title={[shown().text, notes()].filter(Boolean).join("\n\n")}>
            {shown().text}
          </span>
          <Show when={shown().install}>
            <button type="button" class="notice-action primary" onClick={() => void props.updates.installUpdate()}>
              {t("update.install")}
            </button>
          </Show>
          <Show when={shown().skip}>
            <button type="button" class="notice-action" onClick={() => props.updates.skipVersion()}>
              {t("update.skip")}
            </button>
          </Show>
          <Show when={shown().download && props.updates.canDownload}>
            <button type="button" class="notice-action" onClick={() => props.updates.openDownloadPage()}>
              {t("update.download")}
            </button>
          </Show>
          <Show when={shown().close}>
            <button
              type="button"
              class="notice-close"
              aria-label={t("update.dismissAria")}
              onClick={() => props.updates.dismiss()}
            >
              {icons.close()}
            </button>
          </Show>
        </div>
      )}
    </Show>
  );
}
