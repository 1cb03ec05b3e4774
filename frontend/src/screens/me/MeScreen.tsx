// The M&E Review tab: the user chooses a printmaster, its M&E and a dialogue guide; the backend
// checks that they line up, scans the M&E for dialogue that resembles the guide, and the user
// auditions any of the three sources at the same programme position, jumping to each suspect
// section. Files are chosen with the cards' buttons; drops are not taken here.
import { For, Show, untrack } from "solid-js";

import type { AuditionContext } from "./auditionPlayer";
import { meBackendOver, type MeBackend, type ReviewRole, type ReviewScan } from "./meBackend";
import {
  formatSampleTime,
  REVIEW_ROLES,
  reviewErrorText,
  ROLE_HELP_KEYS,
  ROLE_ICON_PATHS,
  ROLE_NAMES,
  sourceFileName,
} from "./review";
import { createReviewSession } from "./reviewSession";
import "./me.css";
import { useDeps, type ScreenInputs } from "../../app/deps";
import { t } from "../../i18n/i18n";
import { fillPlaceholders } from "../../shared/format";
import { Icon } from "../../shared/icons";

export interface MeScreenProps extends Partial<ScreenInputs> {
  /** Replaces the commands on the shell's bridge. */
  backend?: MeBackend;
  /** Replaces the page's Web Audio output. */
  createAudioContext?: () => AuditionContext;
}

const WAV_FILTER = { name: "WAV / BWF", extensions: ["wav", "bwf"] };

function RoleIcon(props: { role: ReviewRole }) {
  return (
    <span class="me-source-icon" aria-hidden="true">
      <Icon strokeWidth={1.6}>
        <path d={ROLE_ICON_PATHS[props.role]} />
      </Icon>
    </span>
  );
}

export function MeScreen(props: MeScreenProps) {
  const shell = useDeps();
  const review = createReviewSession({
    // The replacements are fixed for the screen's life.
    backend: untrack(() => props.backend) ?? meBackendOver(shell.bridge),
    chooseFile: async () => {
      const answer = await shell.dialogs.track(shell.bridge.openDialog({ multiple: false, filters: [WAV_FILTER] }));
      const path = Array.isArray(answer) ? answer[0] : answer;
      return typeof path === "string" ? path : undefined;
    },
    active: () => props.active !== false,
    createAudioContext: untrack(() => props.createAudioContext),
  });

  const resultsHeading = (result: ReviewScan) => {
    if (!result.sufficient_guide) return t("me.insufficient");
    return result.hits.length > 0 ? t("me.suspect") : t("me.clear");
  };

  return (
    <div class="result me-review" classList={{ "has-results": review.scan() !== undefined }}>
      <section class="card me-import" data-zone="source">
        <header class="me-intro">
          <h2>{t("tab.me")}</h2>
          <Show when={review.scan() === undefined}>
            <p class="lead">{t("me.intro")}</p>
          </Show>
        </header>
        <div class="me-source-grid">
          <For each={REVIEW_ROLES}>
            {(role) => {
              const path = () => review.paths()[role];
              return (
                <div class="me-source" data-source={role} classList={{ "has-file": path() !== undefined }}>
                  <RoleIcon role={role} />
                  <strong class="me-source-heading">{ROLE_NAMES[role]}</strong>
                  <Show when={review.scan() === undefined}>
                    <p class="me-source-description">{t(ROLE_HELP_KEYS[role])}</p>
                  </Show>
                  <div class="me-source-file" title={path() ?? ""}>
                    <span class="me-source-name">{path() === undefined ? t("me.emptySource") : sourceFileName(path() ?? "")}</span>
                    <Show when={review.sourceInfo(role)}>
                      {(info) => (
                        <small class="me-source-format">
                          {info().channels.length} ch · {info().bits}-bit
                          {info().downmix ? ` · ${t("me.downmixShort")}` : ""}
                        </small>
                      )}
                    </Show>
                  </div>
                  <button
                    type="button"
                    class="ghost me-source-button"
                    aria-label={`${t("dz.choose")} ${ROLE_NAMES[role]}`}
                    disabled={review.phase() !== undefined}
                    onClick={() => void review.choose(role)}
                  >
                    {t("dz.choose")}
                  </button>
                </div>
              );
            }}
          </For>
        </div>
        <Show when={review.phase() === "check" || review.phase() === "scan"}>
          <p class="st-status" role="status">
            {review.phase() === "check" ? t("me.checking") : t("me.scanning")}
          </p>
        </Show>
        <Show when={review.failure()}>
          {(shown) => (
            <p class="err st-err error-line" role="alert">
              <strong>{t("me.insufficient")}</strong>
              <br />
              {reviewErrorText(shown().error)}
            </p>
          )}
        </Show>
        <Show when={review.chosenPaths() !== undefined && review.prepared() === undefined && review.phase() === undefined}>
          <div class="enc-actions">
            <button type="button" class="ghost" onClick={() => void review.checkAlignment()}>
              {t("me.check")}
            </button>
          </div>
        </Show>
        <Show when={review.prepared()}>
          <div class="me-scanbar">
            <Show when={review.needsConfirmation()} fallback={<p class="me-aligned">{t("me.aligned")}</p>}>
              <label class="me-confirm">
                <input
                  type="checkbox"
                  checked={review.confirmed()}
                  disabled={review.phase() !== undefined}
                  onChange={(event) => review.changeConfirmation(event.currentTarget.checked)}
                />
                <span>{t("me.confirm")}</span>
              </label>
            </Show>
            <button
              type="button"
              class="me-primary"
              disabled={review.phase() !== undefined || (review.needsConfirmation() && !review.confirmed())}
              onClick={() => void review.runScan()}
            >
              {t("me.scan")}
            </button>
          </div>
        </Show>
      </section>
      <Show when={review.scan()}>
        {(result) => (
          <section class="card filecard me-workbench" data-zone="source">
            <h3 class="me-results-heading">
              {resultsHeading(result())}
              <Show when={result().hits.length > 0}>
                <span class="me-hit-count">{result().hits.length}</span>
              </Show>
            </h3>
            <div class="me-monitor">
              <div class="me-monitor-head">
                <span class="me-monitor-title">{t("me.audition")}</span>
                <div class="me-sources" role="group" aria-label={t("me.audition")}>
                  <For each={REVIEW_ROLES}>
                    {(role) => (
                      <button
                        type="button"
                        data-source={role}
                        aria-pressed={review.listening() === role}
                        onClick={() => review.switchSource(role)}
                      >
                        {ROLE_NAMES[role]}
                      </button>
                    )}
                  </For>
                </div>
              </div>
              <div class="me-transport">
                <button type="button" class="me-primary me-play" onClick={() => review.togglePlay()}>
                  {review.playing() ? t("me.pause") : t("me.play")}
                </button>
                <span class="me-time" role="timer" aria-label={t("me.position")}>
                  {formatSampleTime(review.position())}
                </span>
                <input
                  type="range"
                  class="me-slider"
                  min="0"
                  max={review.frames()}
                  step="1"
                  value={review.position()}
                  aria-label={t("me.position")}
                  aria-valuetext={formatSampleTime(review.position())}
                  onInput={(event) => review.moveTo(Number(event.currentTarget.value))}
                />
                <span class="me-time me-duration">{formatSampleTime(review.frames())}</span>
              </div>
              <Show when={review.sourceInfo(review.listening())?.downmix}>
                <p class="me-downmix">{t("me.downmix")}</p>
              </Show>
              <Show when={review.playFailure()}>
                {(shown) => (
                  <p class="err st-err error-line" role="alert">
                    {t("me.playError")} {reviewErrorText(shown().error)}
                  </p>
                )}
              </Show>
            </div>
            <Show when={!result().sufficient_guide}>
              <p class="st-basis">{t("me.quietGuide")}</p>
            </Show>
            <Show when={result().hits.length > 0}>
              <p class="me-jump-hint">{t("me.jumpHint")}</p>
              <div class="me-hits">
                <For each={result().hits}>
                  {(hit, index) => (
                    <button
                      type="button"
                      class="me-hit"
                      aria-pressed={review.selectedHit() === index()}
                      onClick={() => review.jumpTo(index(), hit.start_sample)}
                    >
                      <span class="me-time">
                        {formatSampleTime(hit.start_sample)} – {formatSampleTime(hit.end_sample)}
                      </span>
                      <span class="me-hit-text">
                        {fillPlaceholders(t("me.similar"), {
                          me: hit.me_channel,
                          guide: hit.guide_channel,
                          score: hit.peak_similarity.toFixed(2),
                        })}
                      </span>
                      <span class="me-hit-arrow" aria-hidden="true">
                        ›
                      </span>
                    </button>
                  )}
                </For>
              </div>
            </Show>
            <p class="me-limit">{t("me.limit")}</p>
          </section>
        )}
      </Show>
    </div>
  );
}
