// The M&E Review tab: the user chooses a printmaster, its M&E and a dialogue guide; the backend
// checks that they line up, scans the M&E for dialogue that resembles the guide, and the user
// auditions any of the three sources at the same programme position, jumping to each suspect
// section. Files are chosen with the cards' buttons; drops are not taken here.
import { For, Show } from "solid-js";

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
import { useShell } from "../../app/shell";
import type { ScreenInputs } from "../../app/tabs";
import { fillPlaceholders, t } from "../../i18n/i18n";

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
      <svg
        width="18"
        height="18"
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        stroke-width="1.6"
        stroke-linecap="round"
        stroke-linejoin="round"
      >
        <path d={ROLE_ICON_PATHS[props.role]} />
      </svg>
    </span>
  );
}

export function MeScreen(props: MeScreenProps) {
  const shell = useShell();
  const review = createReviewSession({
    // The replacements are fixed for the screen's life.
    // eslint-disable-next-line solid/reactivity
    backend: props.backend ?? meBackendOver(shell.bridge),
    chooseFile: async () => {
      const answer = await shell.dialogs.track(shell.bridge.openDialog({ multiple: false, filters: [WAV_FILTER] }));
      const path = Array.isArray(answer) ? answer[0] : answer;
      return typeof path === "string" ? path : undefined;
    },
    active: () => props.active !== false,
    // eslint-disable-next-line solid/reactivity
    createAudioContext: props.createAudioContext,
  });
  const {
    paths,
    prepared,
    confirmed,
    phase,
    failure,
    scan,
    listening,
    position,
    playing,
    selectedHit,
    playFailure,
    chosenPaths,
    frames,
    sourceInfo,
    needsConfirmation,
  } = review;

  const resultsHeading = (result: ReviewScan) => {
    if (!result.sufficient_guide) return t("me.insufficient");
    return result.hits.length > 0 ? t("me.suspect") : t("me.clear");
  };

  return (
    <div class="result me-review" classList={{ "has-results": scan() !== undefined }}>
      <section class="card me-import" data-zone="source">
        <header class="me-intro">
          <h2>{t("tab.me")}</h2>
          <Show when={scan() === undefined}>
            <p class="lead">{t("me.intro")}</p>
          </Show>
        </header>
        <div class="me-source-grid">
          <For each={REVIEW_ROLES}>
            {(role) => {
              const path = () => paths()[role];
              return (
                <div class="me-source" data-source={role} classList={{ "has-file": path() !== undefined }}>
                  <RoleIcon role={role} />
                  <strong class="me-source-heading">{ROLE_NAMES[role]}</strong>
                  <Show when={scan() === undefined}>
                    <p class="me-source-description">{t(ROLE_HELP_KEYS[role])}</p>
                  </Show>
                  <div class="me-source-file" title={path() ?? ""}>
                    <span class="me-source-name">{path() === undefined ? t("me.emptySource") : sourceFileName(path() ?? "")}</span>
                    <Show when={sourceInfo(role)}>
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
                    disabled={phase() !== undefined}
                    onClick={() => void review.choose(role)}
                  >
                    {t("dz.choose")}
                  </button>
                </div>
              );
            }}
          </For>
        </div>
        <Show when={phase() === "check" || phase() === "scan"}>
          <p class="st-status" role="status">
            {phase() === "check" ? t("me.checking") : t("me.scanning")}
          </p>
        </Show>
        <Show when={failure()}>
          {(shown) => (
            <p class="err st-err" role="alert">
              <strong>{t("me.insufficient")}</strong>
              <br />
              {reviewErrorText(shown().error)}
            </p>
          )}
        </Show>
        <Show when={chosenPaths() !== undefined && prepared() === undefined && phase() === undefined}>
          <div class="enc-actions">
            <button type="button" class="ghost" onClick={() => void review.checkAlignment()}>
              {t("me.check")}
            </button>
          </div>
        </Show>
        <Show when={prepared()}>
          <div class="me-scanbar">
            <Show when={needsConfirmation()} fallback={<p class="me-aligned">{t("me.aligned")}</p>}>
              <label class="me-confirm">
                <input
                  type="checkbox"
                  checked={confirmed()}
                  disabled={phase() !== undefined}
                  onChange={(event) => review.changeConfirmation(event.currentTarget.checked)}
                />
                <span>{t("me.confirm")}</span>
              </label>
            </Show>
            <button
              type="button"
              class="me-primary"
              disabled={phase() !== undefined || (needsConfirmation() && !confirmed())}
              onClick={() => void review.runScan()}
            >
              {t("me.scan")}
            </button>
          </div>
        </Show>
      </section>
      <Show when={scan()}>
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
                        aria-pressed={listening() === role}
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
                  {playing() ? t("me.pause") : t("me.play")}
                </button>
                <span class="me-time" role="timer" aria-label={t("me.position")}>
                  {formatSampleTime(position())}
                </span>
                <input
                  type="range"
                  class="me-slider"
                  min="0"
                  max={frames()}
                  step="1"
                  value={position()}
                  aria-label={t("me.position")}
                  aria-valuetext={formatSampleTime(position())}
                  onInput={(event) => review.moveTo(Number(event.currentTarget.value))}
                />
                <span class="me-time me-duration">{formatSampleTime(frames())}</span>
              </div>
              <Show when={sourceInfo(listening())?.downmix}>
                <p class="me-downmix">{t("me.downmix")}</p>
              </Show>
              <Show when={playFailure()}>
                {(shown) => (
                  <p class="err st-err" role="alert">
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
                      aria-pressed={selectedHit() === index()}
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
