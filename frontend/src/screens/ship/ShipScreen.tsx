// The Ship tab: the QC tab's file delivered to a profile. The user picks the profile, fills in the
// delivery metadata (with the profile's normalised form beside each name), previews the plan
// (files, blockers, warnings), then runs it as a dry run or for real into a destination folder,
// with stop, resume and a verification of what was written. All file work is the backend's;
// the screen decides what is sent, what is enabled, and drops the answers of superseded requests.
import { createEffect, createSignal, For, onCleanup, onMount, Show, type JSX } from "solid-js";
import { createStore } from "solid-js/store";

import {
  type PlanView,
  type ProfileRow,
  type ShipBackend,
  shipBackendOver,
  type ShipView,
  type VerifyView,
} from "./shipBackend";
import {
  baseName,
  basicsComplete,
  blockerLine,
  errorCardText,
  formatBytes,
  initialFields,
  isCancelText,
  missingRequired,
  newOpId,
  overridesCover,
  pathPieces,
  type ShipFields,
  shipRequest,
  sidecarDirOf,
  type TextFieldKey,
  todayStamp,
  trackNumber,
} from "./shipModel";

import { useDeps, type ScreenInputs } from "../../app/deps";
import type { TranslationKey } from "../../i18n/en";
import { t } from "../../i18n/i18n";
import { fillPlaceholders } from "../../shared/format";
import { commandErrorText } from "../../shared/errors";
import type { Status } from "../../wire";

export type ShipPhase = "idle" | "planning" | "planned" | "shipping" | "done" | "cancelled" | "error";

export interface ShipScreenProps extends ScreenInputs {
  /** Replaces the backend calls (the field rows' previews included). */
  backend?: ShipBackend;
  /** Replaces the folder dialog; none when it is dismissed. */
  chooseDir?: () => Promise<string | null>;
}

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

export function ShipScreen(props: ShipScreenProps) {
  /* eslint-disable solid/reactivity -- the backend and the dialog are fixed when the screen is
     created, and the promise callbacks read the model as it stands when they settle. */
  const shell = props.backend && props.chooseDir ? undefined : useDeps();
  const backend: ShipBackend = props.backend ?? shipBackendOver(shell!.bridge);
  const chooseDir =
    props.chooseDir ??
    (() =>
      shell!.dialogs
        .track(shell!.bridge.openDialog({ directory: true }))
        .then((chosen) => (typeof chosen === "string" ? chosen : null))
        .catch(() => null));

  const [phase, setPhase] = createSignal<ShipPhase>("idle");
  const [profiles, setProfiles] = createSignal<ProfileRow[]>([]);
  const [profile, setProfile] = createSignal<string | null>(null);
  const [fields, setFields] = createStore<ShipFields>(initialFields());
  const [plan, setPlan] = createSignal<PlanView | null>(null);
  const [ship, setShip] = createSignal<ShipView | null>(null);
  const [verify, setVerify] = createSignal<VerifyView | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const [allowFail, setAllowFail] = createSignal(false);
  const [noStereoAck, setNoStereoAck] = createSignal(false);
  const [resume, setResume] = createSignal(false);
  const [opId, setOpId] = createSignal<string | null>(null);
  const [writeToDisk, setWriteToDisk] = createSignal(false);
  let generation = 0;
  let disposed = false;
  let dateFilledFor: string | null = null;

  const profileRow = () => profiles().find((row) => row.id === profile());
  const locked = () => phase() === "planning" || phase() === "shipping" || opId() !== null || disposed;
  const requires = (word: string) => profileRow()?.required_fields.includes(word) ?? false;
  const missing = () => missingRequired(profileRow(), fields);
  const canPlan = () => props.qcPath !== undefined && basicsComplete(profileRow(), fields) && !locked() && profile() !== null;
  const canShip = () => {
    const shown = plan();
    return shown !== null && overridesCover(shown, allowFail(), noStereoAck()) && !locked() && fields.out_dir !== null;
  };
  const resumeOffered = () => plan()?.resumable === true || ship()?.resumable === true || phase() === "cancelled";
  const stereoAckShown = () => profileRow()?.stereo_evidence_required ?? true;
  // Why the last delivery ended before it was complete, shown above Resume: stopped by the user,
  // or failed with the backend's reason.
  const incomplete = (): { failed: boolean; title: TranslationKey; reason?: string; hint: TranslationKey } | undefined => {
    if (phase() === "cancelled") return { failed: false, title: "ship.stoppedTitle", hint: "ship.stoppedBody" };
    const result = ship();
    if (result?.resumable !== true) return undefined;
    return { failed: true, title: "ship.incompleteTitle", reason: result.error, hint: "ship.incompleteHint" };
  };

  createEffect(() => props.onResult(plan() !== null));

  // The delivery date defaults to today once for each profile that asks for it.
  createEffect(() => {
    const id = profile();
    if (id === null || !requires("delivery-date") || id === dateFilledFor) return;
    dateFilledFor = id;
    if (fields.delivery_date === "") setFields("delivery_date", todayStamp());
  });

  onMount(() => {
    backend.profiles().then(
      (rows) => {
        if (disposed) return;
        setProfiles(rows);
        const first = rows[0];
        if (profile() === null && first) setProfile(first.id);
      },
      (failure: unknown) => {
        if (!disposed) setError(commandErrorText(failure));
      },
    );
  });

  onCleanup(() => {
    disposed = true;
    generation += 1;
    const running = opId();
    setOpId(null);
    if (running !== null) backend.cancel(running).catch(() => undefined);
  });

  const request = () => shipRequest(props.qcPath ?? "", profile(), fields);

  const runPlan = () => {
    if (disposed || opId() !== null) return;
    setPlan(null);
    setShip(null);
    setVerify(null);
    setError(null);
    setResume(false);
    const mine = ++generation;
    setPhase("planning");
    backend.plan(request()).then(
      (view) => {
        if (mine !== generation || disposed) return;
        setPlan(view);
        setPhase("planned");
      },
      (failure: unknown) => {
        if (mine !== generation || disposed) return;
        setError(commandErrorText(failure));
        setPhase("error");
      },
    );
  };

  const releaseOp = (id: string) => {
    if (opId() === id) setOpId(null);
  };

  const runShip = () => {
    if (disposed || opId() !== null || plan() === null || fields.out_dir === null) return;
    const mine = ++generation;
    const id = newOpId();
    setOpId(id);
    setShip(null);
    setVerify(null);
    setError(null);
    setPhase("shipping");
    backend
      .execute({
        args: request(),
        outDir: fields.out_dir ?? "",
        write: writeToDisk(),
        allowFail: allowFail(),
        noStereoAck: noStereoAck(),
        resume: resume(),
        opId: id,
      })
      .then(
        (view) => {
          if (mine !== generation || disposed) return;
          setShip(view);
          setPhase("done");
        },
        (failure: unknown) => {
          if (mine !== generation || disposed) return;
          const text = commandErrorText(failure);
          if (isCancelText(text)) {
            setPhase("cancelled");
            setResume(true);
          } else {
            setError(text);
            setPhase("error");
          }
        },
      )
      .finally(() => releaseOp(id));
  };

  const runVerify = () => {
    const result = ship();
    if (disposed || opId() !== null || result === null) return;
    const mine = ++generation;
    const id = newOpId();
    setOpId(id);
    setVerify(null);
    backend
      .verify(sidecarDirOf(result.manifest_path), id)
      .then(
        (view) => {
          if (mine !== generation || disposed) return;
          setVerify(view);
        },
        (failure: unknown) => {
          if (mine !== generation || disposed) return;
          const text = commandErrorText(failure);
          if (!isCancelText(text)) setError(text);
        },
      )
      .finally(() => releaseOp(id));
  };

  const stop = () => {
    const id = opId();
    if (id === null) return;
    backend.cancel(id).catch((failure: unknown) => {
      if (!disposed && opId() === id) setError(commandErrorText(failure));
    });
  };

  const pickFolder = (key: "damf_dir" | "out_dir") => {
    chooseDir().then((chosen) => {
      if (chosen !== null && !disposed) setFields(key, chosen);
    });
  };

  const textRow = (key: TextFieldKey, label: TranslationKey, extra: { preview?: boolean; placeholder?: string; tour?: string } = {}) => {
    const previewField = extra.preview ? key : undefined;
    return (
      <FieldRow
        label={label}
        value={fields[key]}
        placeholder={extra.placeholder}
        disabled={locked()}
        tour={extra.tour}
        previewField={previewField}
        profile={profile()}
        backend={backend}
        onInput={(text) => setFields(key, text)}
      />
    );
  };

  const planHint = (): string => {
    if (basicsComplete(profileRow(), fields)) return t("ship.planHint");
    const list = missing();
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

  const needsProfileFields = () => requires("mixer-initials") || requires("studio-location") || requires("delivery-date");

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
              <select aria-label={t("ship.profileLabel")} disabled={locked()} onChange={(event) => setProfile(event.currentTarget.value === "" ? null : event.currentTarget.value)}>
                <option value="" selected={profile() === null}>
                  {t("ship.profileNone")}
                </option>
                <For each={profiles()}>
                  {(row) => (
                    <option value={row.id} selected={row.id === profile()}>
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
            value={String(fields.track_no)}
            disabled={locked()}
            onInput={(text) => setFields("track_no", trackNumber(text, fields.track_no))}
          />
          {textRow("track_title", "ship.trackTitleLabel", { preview: true })}
          <Show when={needsProfileFields()}>
            <div class="ship-eyebrow">{t("ship.eyebrowProfileFields")}</div>
            <Show when={requires("mixer-initials")}>{textRow("mixer_initials", "ship.mixerInitialsLabel", { preview: true })}</Show>
            <Show when={requires("studio-location")}>{textRow("studio_location", "ship.studioLocationLabel", { preview: true })}</Show>
            <Show when={requires("delivery-date")}>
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
            path={fields.damf_dir}
            disabled={locked()}
            tour="ship-damf"
            onPick={() => pickFolder("damf_dir")}
          />
          <FolderRow
            label="ship.outDirLabel"
            none="ship.outDirNone"
            pick="ship.outDirPick"
            path={fields.out_dir}
            disabled={locked()}
            tour="ship-dest"
            onPick={() => pickFolder("out_dir")}
          />
        </div>
        <div class="ship-footer" data-tour="ship-preview">
          <button type="button" class="primary" disabled={!canPlan()} onClick={runPlan}>
            {t("ship.planButton")}
          </button>
          <span class="ship-hint">{planHint()}</span>
        </div>
      </section>

      <Show when={plan()}>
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
                        <td title={entry.source}>{baseName(entry.source)}</td>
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

            <Show when={shown().blocked.length > 0}>
              <section class="card ship-blocked" data-zone="compare">
                <div class="banner" role="alert">
                  <strong class="banner-title">{t("ship.blockedTitle")}</strong>
                  <For each={shown().blocked}>{(row) => <p>{blockerLine(row)}</p>}</For>
                </div>
              </section>
            </Show>

            <section class="card ship-delivery" data-zone="delivery">
              <div class="ship-options" data-tour="ship-blockers">
                <div class="ship-option">
                  {checkBox("ship.allowFail", allowFail(), locked() || !shown().overridable_by_allow_fail, setAllowFail)}
                  <Show when={shown().overridable_by_allow_fail}>
                    <p class="ship-note">{t("ship.allowFailHint")}</p>
                  </Show>
                </div>
                <Show when={stereoAckShown()}>
                  <div class="ship-option">
                    {checkBox("ship.noStereoAck", noStereoAck(), locked(), setNoStereoAck)}
                    <p class="ship-note">{t("ship.noStereoAckHint")}</p>
                  </div>
                </Show>
                <Show when={incomplete()}>
                  {(notice) => (
                    <div class="banner ship-incomplete" classList={{ failed: notice().failed }} role={notice().failed ? "alert" : "status"}>
                      <strong class="banner-title">{t(notice().title)}</strong>
                      <Show when={notice().reason}>{(reason) => <p class="ship-reason">{reason()}</p>}</Show>
                      <p>{t(notice().hint)}</p>
                    </div>
                  )}
                </Show>
                <div class="ship-footer" data-tour="ship-write">
                  {checkBox("ship.writeLabel", writeToDisk(), locked(), setWriteToDisk)}
                  <button type="button" class="primary ship-go" disabled={!canShip()} onClick={runShip}>
                    {writeToDisk() ? t("ship.shipButton") : t("ship.dryRun")}
                  </button>
                  <Show when={opId() !== null}>
                    <button type="button" class="ship-stop" onClick={stop}>
                      {t("enc.stop")}
                    </button>
                  </Show>
                  <Show when={resumeOffered()}>
                    <button type="button" class="ship-resume" disabled={!canShip()} onClick={runShip}>
                      {t("ship.resumeButton")}
                    </button>
                  </Show>
                </div>
              </div>
            </section>
          </>
        )}
      </Show>

      <Show when={ship() !== null && !ship()!.resumable ? ship() : null}>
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
              <button type="button" class="ship-verify" disabled={locked()} onClick={runVerify}>
                {t("ship.verifyButton")}
              </button>
              <Show when={verify()}>{(view) => <span class="ship-verify-line" classList={{ ok: view().ok }}>{verifyLine(view())}</span>}</Show>
            </div>
          </section>
        )}
      </Show>

      <Show when={error()}>
        {(text) => (
          <section class="card ship-error" role="alert">
            <strong>{t("ship.errorTitle")}</strong> {errorCardText(text())}
          </section>
        )}
      </Show>
    </div>
  );
}
