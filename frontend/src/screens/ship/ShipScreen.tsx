// The Ship tab: the QC tab's file delivered to a profile. The user picks the profile, fills in the
// delivery metadata (with the profile's normalised form beside each name), previews the plan
// (files, blockers, warnings), then runs it as a dry run or for real into a destination folder,
// with stop, resume and a verification of what was written. All file work is the backend's;
// what is sent, what is enabled and which answers count is the session's (`shipSession.ts`);
// this file only shows it.
import { createEffect, createSignal, For, onCleanup, onMount, Show, type JSX } from "solid-js";

import { shipBackendOver, type ShipBackend, type VerifyView } from "./shipBackend";
import {
  baseName,
  basicsComplete,
  blockerLine,
  errorCardText,
  formatBytes,
  pathPieces,
  type TextFieldKey,
  trackNumber,
} from "./shipModel";
import { createShipSession, type ShipSession } from "./shipSession";

import { useDeps, type ScreenInputs } from "../../app/deps";
import type { TranslationKey } from "../../i18n/en";
import { t } from "../../i18n/i18n";
import { fillPlaceholders } from "../../shared/format";
import type { Status } from "../../wire";

const PREVIEW_DELAY_MS = 150;

/** One text field with the profile's normalised form of its value inside the input's frame. */
function FieldRow(props: {
  label: TranslationKey;
  value: string;
  placeholder?: string;
  disabled: boolean;
  tour?: string;
  /** Given for a field whose normalised form is previewed: its key, the profile and the calls. */
  previewField?: string;
  profile?: string | null;
  backend?: ShipBackend;
  onInput(text: string): void;
}) {
  const [normalised, setNormalised] = createSignal("");
  let timer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => clearTimeout(timer));
  const input = (text: string) => {
    props.onInput(text);
    const field = props.previewField;
    const backend = props.backend;
    if (field === undefined || backend === undefined) return;
    clearTimeout(timer);
    const profile = props.profile ?? null;
    if (profile === null) {
      setNormalised("");
      return;
    }
    timer = setTimeout(() => {
      backend.normalise(profile, field, text).then(setNormalised, () => setNormalised(""));
    }, PREVIEW_DELAY_MS);
  };
  const shown = () => normalised() !== "" && normalised() !== props.value;
  return (
    <div class="ship-row" data-tour={props.tour}>
      <label class="ship-label">
        <span>{t(props.label)}</span>
      </label>
      <div class="ship-input" classList={{ "has-norm": shown() }}>
        <input
          type="text"
          aria-label={t(props.label)}
          value={props.value}
          placeholder={props.placeholder}
          disabled={props.disabled}
          onInput={(event) => input(event.currentTarget.value)}
        />
        <Show when={shown()}>
          <span class="ship-norm">{`→ ${normalised()}`}</span>
        </Show>
      </div>
      <div class="ship-action" />
    </div>
  );
}

function FolderRow(props: {
  label: TranslationKey;
  none: TranslationKey;
  pick: TranslationKey;
  path: string | null;
  disabled: boolean;
  tour: string;
  onPick(): void;
}) {
  return (
    <div class="ship-row" data-tour={props.tour}>
      <span class="ship-label">{t(props.label)}</span>
      <span class="ship-value" classList={{ empty: props.path === null }} title={props.path ?? undefined}>
        {props.path === null ? t(props.none) : baseName(props.path)}
      </span>
      <div class="ship-action">
        <button type="button" disabled={props.disabled} onClick={() => props.onPick()}>
          {t(props.pick)}
        </button>
      </div>
    </div>
  );
}

function VerdictPill(props: { verdict: Status }) {
  return (
    <span class={`pill ${props.verdict.toLowerCase()}`}>
      {props.verdict === "Skip" ? "INCOMPLETE" : props.verdict.toUpperCase()}
    </span>
  );
}

function verifyLine(view: VerifyView): string {
  if (view.ok) return fillPlaceholders(t("ship.verifyOk"), { n: view.matched });
  return [
    fillPlaceholders(t("ship.verifyChanged"), { n: view.changed.length }),
    fillPlaceholders(t("ship.verifyAdded"), { n: view.added.length }),
    fillPlaceholders(t("ship.verifyMissing"), { n: view.missing.length }),
  ].join(" · ");
}

export interface ShipSessionViewProps extends ScreenInputs {
  session: ShipSession;
}

/** The Ship tab's screen: a session on the shell's bridge and folder dialog, shown by `ShipSessionView`. */
export function ShipScreen(props: ScreenInputs) {
  const deps = useDeps();
  const session = createShipSession({
    backend: shipBackendOver(deps.bridge),
    chooseDir: () =>
      deps.dialogs
        .track(deps.bridge.openDialog({ directory: true }))
        .then((chosen) => (typeof chosen === "string" ? chosen : null))
        .catch(() => null),
    qcPath: () => props.qcPath,
  });
  return <ShipSessionView {...props} session={session} />;
}

/** The Ship screen of a session. */
export function ShipSessionView(props: ShipSessionViewProps) {
  const session = () => props.session;

  createEffect(() => props.onResult(session().plan() !== null));
  onMount(() => void session().loadProfiles());

  const textRow = (key: TextFieldKey, label: TranslationKey, extra: { preview?: boolean; placeholder?: string; tour?: string } = {}) => {
    const previewField = extra.preview ? key : undefined;
    return (
      <FieldRow
        label={label}
        value={session().fields[key]}
        placeholder={extra.placeholder}
        disabled={session().locked()}
        tour={extra.tour}
        previewField={previewField}
        profile={session().profile()}
        backend={session().backend}
        onInput={(text) => session().setField(key, text)}
      />
    );
  };

  const planHint = (): string => {
    if (basicsComplete(session().profileRow(), session().fields)) return t("ship.planHint");
    const list = session().missing();
    const still = list.length > 0 ? ` ${fillPlaceholders(t("ship.needsFieldsList"), { fields: list.map((key) => t(key)).join(", ") })}` : "";
    return `${t("ship.needsFields")}${still}`;
  };

  const sourceNote = (): TranslationKey | null => {
    if (props.qcPath === undefined) return null;
    if (props.qcOverall === undefined) return "ship.sourceNeedsQc";
    if (props.qcOverall === "Skip") return "ship.sourceSkip";
    if (props.qcOverall === "Fail") return "ship.sourceFail";
    return null;
  };

  const needsProfileFields = () => session().requires("mixer-initials") || session().requires("studio-location") || session().requires("delivery-date");

  const checkBox = (label: TranslationKey, checked: boolean, disabled: boolean, onChange: (value: boolean) => void): JSX.Element => (
    <label class="ship-check">
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(event) => onChange(event.currentTarget.checked)} />
      <span>{t(label)}</span>
    </label>
  );

  return (
    <div class="ship-screen">
      <section class="card ship-source" data-zone="source" aria-label={t("ship.title")}>
        <div class="ship-head">
          <h2>{t("tab.ship")}</h2>
          <Show when={props.qcOverall}>{(verdict) => <VerdictPill verdict={verdict()} />}</Show>
        </div>
        <div class="ship-grid">
          <div class="ship-eyebrow">{t("ship.eyebrowSource")}</div>
          <div class="ship-row">
            <span class="ship-label">{t("ship.sourceLabel")}</span>
            <span class="ship-value" classList={{ empty: props.qcPath === undefined }} title={props.qcPath} data-tour="ship-source">
              {props.qcPath === undefined ? t("ship.sourceNone") : baseName(props.qcPath)}
            </span>
            <div class="ship-action" />
          </div>
          <Show when={sourceNote()}>{(note) => <p class="ship-note">{t(note())}</p>}</Show>
          <div class="ship-row">
            <span class="ship-label">{t("ship.stereoRefLabel")}</span>
            <div class="ship-input">
              <input
                type="text"
                aria-label={t("ship.stereoRefLabel")}
                disabled
                value={props.qcStereoRef ? baseName(props.qcStereoRef) : ""}
                placeholder={t("ship.stereoRefNone")}
                title={props.qcStereoRef}
              />
            </div>
            <div class="ship-action" />
          </div>
          <Show when={props.qcStereoRef}>
            <p class="ship-note">{t("ship.stereoRefQCHint")}</p>
          </Show>

          <div class="ship-eyebrow">{t("ship.eyebrowProfile")}</div>
          <div class="ship-row">
            <span class="ship-label">{t("ship.profileLabel")}</span>
            <div class="ship-input" data-tour="ship-profile">
              <select aria-label={t("ship.profileLabel")} disabled={session().locked()} onChange={(event) => session().setProfile(event.currentTarget.value === "" ? null : event.currentTarget.value)}>
                <option value="" selected={session().profile() === null}>
                  {t("ship.profileNone")}
                </option>
                <For each={session().profiles()}>
                  {(row) => (
                    <option value={row.id} selected={row.id === session().profile()}>
                      {row.display_name}
                    </option>
                  )}
                </For>
              </select>
            </div>
            <div class="ship-action" />
          </div>
          {textRow("artist", "ship.artistLabel", { preview: true, tour: "ship-fields" })}
          {textRow("product_title", "ship.productTitleLabel", { preview: true })}
          {textRow("product_number", "ship.productNumberLabel", { preview: true, placeholder: t("ship.productNumberHint") })}
          <FieldRow
            label="ship.trackNoLabel"
            value={String(session().fields.track_no)}
            disabled={session().locked()}
            onInput={(text) => session().setField("track_no", trackNumber(text, session().fields.track_no))}
          />
          {textRow("track_title", "ship.trackTitleLabel", { preview: true })}
          <Show when={needsProfileFields()}>
            <div class="ship-eyebrow">{t("ship.eyebrowProfileFields")}</div>
            <Show when={session().requires("mixer-initials")}>{textRow("mixer_initials", "ship.mixerInitialsLabel", { preview: true })}</Show>
            <Show when={session().requires("studio-location")}>{textRow("studio_location", "ship.studioLocationLabel", { preview: true })}</Show>
            <Show when={session().requires("delivery-date")}>
              {textRow("delivery_date", "ship.deliveryDateLabel", { placeholder: t("ship.deliveryDateHint") })}
              {textRow("resubmission", "ship.resubmissionLabel", { placeholder: t("ship.productNumberHint") })}
              <p class="ship-note">{t("ship.resubmissionHint")}</p>
            </Show>
          </Show>

          <div class="ship-eyebrow">{t("ship.eyebrowFolders")}</div>
          <FolderRow
            label="ship.damfDirLabel"
            none="ship.damfDirNone"
            pick="ship.damfDirPick"
            path={session().fields.damf_dir}
            disabled={session().locked()}
            tour="ship-damf"
            onPick={() => void session().pickFolder("damf_dir")}
          />
          <FolderRow
            label="ship.outDirLabel"
            none="ship.outDirNone"
            pick="ship.outDirPick"
            path={session().fields.out_dir}
            disabled={session().locked()}
            tour="ship-dest"
            onPick={() => void session().pickFolder("out_dir")}
          />
        </div>
        <div class="ship-footer" data-tour="ship-preview">
          <button type="button" class="primary" disabled={!session().canPlan()} onClick={() => void session().runPlan()}>
            {t("ship.planButton")}
          </button>
          <span class="ship-hint">{planHint()}</span>
        </div>
      </section>

      <Show when={session().plan()}>
        {(shown) => (
          <>
            <section class="card ship-plan" data-zone="compare">
              <h2>{t("ship.planTitle")}</h2>
              <p class="lead">
                {t("ship.entriesTitle")}
                {" · root "}
                <code>{shown().root}</code>
              </p>
              <table class="ship-entries" data-tour="ship-entries">
                <thead>
                  <tr>
                    <th>{t("ship.entriesRole")}</th>
                    <th>{t("ship.entriesSource")}</th>
                    <th>{t("ship.entriesDest")}</th>
                    <th>{t("ship.entriesBytes")}</th>
                  </tr>
                </thead>
                <tbody>
                  <For each={shown().entries}>
                    {(entry) => (
                      <tr>
                        <td>{entry.role}</td>
                        <td title={entry.source}>
                          <span class="ship-entry-source">{baseName(entry.source)}</span>
                        </td>
                        <td title={entry.dest} class="ship-dest">
                          <For each={pathPieces(entry.dest)}>
                            {(piece) => (
                              <>
                                {piece}
                                <wbr />
                              </>
                            )}
                          </For>
                        </td>
                        <td class="num">{formatBytes(entry.bytes)}</td>
                      </tr>
                    )}
                  </For>
                </tbody>
              </table>
              <Show when={shown().warnings.length > 0} fallback={<p class="ship-note">{t("ship.warningsNone")}</p>}>
                <h3>{t("ship.warningsTitle")}</h3>
                <ul class="ship-warnings">
                  <For each={shown().warnings}>{(warning) => <li>{warning.display}</li>}</For>
                </ul>
              </Show>
              <Show when={shown().stereo_rehint !== undefined}>
                <p class="ship-note">{t("ship.stereoRefRehint")}</p>
              </Show>
            </section>

            <Show when={session().blockers().length > 0}>
              <section class="card ship-blocked" data-zone="compare">
                <div class="banner" role="alert">
                  <strong class="banner-title">{t("ship.blockedTitle")}</strong>
                  <For each={session().blockers()}>{(row) => <p>{blockerLine(row)}</p>}</For>
                </div>
              </section>
            </Show>

            <section class="card ship-delivery" data-zone="delivery">
              <div class="ship-options" data-tour="ship-blockers">
                <div class="ship-option">
                  {checkBox("ship.allowFail", session().allowFail(), session().locked() || !session().allowFailOffered(), (on) => session().setAllowFail(on))}
                  <Show when={session().allowFailOffered()}>
                    <p class="ship-note">{t("ship.allowFailHint")}</p>
                  </Show>
                </div>
                <Show when={session().stereoAckShown()}>
                  <div class="ship-option">
                    {checkBox("ship.noStereoAck", session().noStereoAck(), session().locked(), (on) => session().setNoStereoAck(on))}
                    <p class="ship-note">{t("ship.noStereoAckHint")}</p>
                  </div>
                </Show>
                <Show when={session().incomplete()}>
                  {(notice) => (
                    <div class="banner ship-incomplete" classList={{ failed: notice().failed }} role={notice().failed ? "alert" : "status"}>
                      <strong class="banner-title">{t(notice().title)}</strong>
                      <Show when={notice().reason}>{(reason) => <p class="ship-reason">{reason()}</p>}</Show>
                      <p>{t(notice().hint)}</p>
                    </div>
                  )}
                </Show>
                <div class="ship-footer" data-tour="ship-write">
                  {checkBox("ship.writeLabel", session().writeToDisk(), session().locked(), (on) => session().setWriteToDisk(on))}
                  <button type="button" class="primary ship-go" disabled={!session().canShip()} onClick={() => void session().runShip()}>
                    {session().writeToDisk() ? t("ship.shipButton") : t("ship.dryRun")}
                  </button>
                  <Show when={session().opId() !== null}>
                    <button type="button" class="ship-stop" onClick={() => void session().stop()}>
                      {t("enc.stop")}
                    </button>
                  </Show>
                  <Show when={session().resumeOffered()}>
                    <button type="button" class="ship-resume" disabled={!session().canShip()} onClick={() => void session().runShip()}>
                      {t("ship.resumeButton")}
                    </button>
                  </Show>
                </div>
              </div>
            </section>
          </>
        )}
      </Show>

      <Show when={session().ship() !== null && !session().ship()!.resumable ? session().ship() : null}>
        {(result) => (
          <section class="card ship-result" data-zone="delivery">
            <p>
              {t("ship.completeNote")} {result().status}
            </p>
            <ul class="ship-artifacts">
              <li>
                {t("ship.manifestLabel")}: <code>{result().manifest_path}</code>
              </li>
              <li>
                {t("ship.sha256Label")}: <code>{result().sha256sums_path}</code>
              </li>
              <li>
                {t("ship.deliveryNoteLabel")}: <code>{result().delivery_note_path}</code>
              </li>
            </ul>
            <div class="ship-footer">
              <button type="button" class="ship-verify" disabled={session().locked()} onClick={() => void session().runVerify()}>
                {t("ship.verifyButton")}
              </button>
              <Show when={session().verify()}>{(view) => <span class="ship-verify-line" classList={{ ok: view().ok }}>{verifyLine(view())}</span>}</Show>
            </div>
          </section>
        )}
      </Show>

      <Show when={session().error()}>
        {(text) => (
          <section class="card ship-error" role="alert">
            <strong>{t("ship.errorTitle")}</strong> {errorCardText(text())}
          </section>
        )}
      </Show>
    </div>
  );
}
