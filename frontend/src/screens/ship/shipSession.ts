// The Ship screen's state: the profiles and the chosen one, the delivery fields, the plan, the
// delivery and its verification, the overrides and the running operation. Requests are ordered by
// a generation counter: a new plan, delivery or verification takes a new value, and an answer is
// applied only while its value is still the current one and the session lives, so a superseded
// request never shows. One operation (a delivery or a verification) runs at a time, under its id,
// which Stop cancels; the fields are locked while it runs.
import { createEffect, createSignal, onCleanup, type Accessor } from "solid-js";
import { createStore } from "solid-js/store";

import type { BlockerRow, PlanView, ProfileRow, ShipBackend, ShipView, VerifyView } from "./shipBackend";
import {
  allowFailOffered,
  basicsComplete,
  initialFields,
  isCancelText,
  missingRequired,
  newOpId,
  overridesCover,
  type ShipFields,
  shipRequest,
  sidecarDirOf,
  todayStamp,
} from "./shipModel";
import type { TranslationKey } from "../../i18n/en";
import { commandErrorText } from "../../shared/errors";

export type ShipPhase = "idle" | "planning" | "planned" | "shipping" | "done" | "cancelled" | "error";

/** Why the last delivery ended before it was complete: stopped by the user, or failed with a reason. */
export interface IncompleteNotice {
  failed: boolean;
  title: TranslationKey;
  reason?: string;
  hint: TranslationKey;
}

export interface ShipSessionDeps {
  backend: ShipBackend;
  /** The folder dialog; none when it is dismissed. */
  chooseDir(): Promise<string | null>;
  /** The QC view's file: the source of the delivery. */
  qcPath: Accessor<string | undefined>;
}

export interface ShipSession {
  /** The backend the session calls; the field rows preview their normalised names with it. */
  backend: ShipBackend;
  phase: Accessor<ShipPhase>;
  profiles: Accessor<ProfileRow[]>;
  profile: Accessor<string | null>;
  /** The delivery fields, read reactively field by field. */
  fields: ShipFields;
  plan: Accessor<PlanView | null>;
  ship: Accessor<ShipView | null>;
  verify: Accessor<VerifyView | null>;
  error: Accessor<string | null>;
  /** "Allow fail" is ticked and offered: a tick left from a plan that offered it counts for no other. */
  allowFail: Accessor<boolean>;
  noStereoAck: Accessor<boolean>;
  writeToDisk: Accessor<boolean>;
  /** The id of the running delivery or verification; none while nothing runs. */
  opId: Accessor<string | null>;
  /** The chosen profile's row. */
  profileRow(): ProfileRow | undefined;
  /** The fields and the profile cannot change: a request is out, or the session has ended. */
  locked(): boolean;
  requires(word: string): boolean;
  /** The labels of the required fields still empty. */
  missing(): TranslationKey[];
  canPlan(): boolean;
  canShip(): boolean;
  resumeOffered(): boolean;
  /**
   * The plan's blockers still in force: once a delivery went through, those it acknowledged (the
   * missing stereo evidence, as its manifest records) are no longer shown.
   */
  blockers(): BlockerRow[];
  stereoAckShown(): boolean;
  /** "Allow fail" can be ticked: the plan fails QC and the boxes shown cover its other blockers. */
  allowFailOffered(): boolean;
  incomplete(): IncompleteNotice | undefined;
  setProfile(id: string | null): void;
  setField<K extends keyof ShipFields>(key: K, value: ShipFields[K]): void;
  setAllowFail(on: boolean): void;
  setNoStereoAck(on: boolean): void;
  setWriteToDisk(on: boolean): void;
  /** Asks for the profiles and picks the first one while none is chosen. */
  loadProfiles(): Promise<void>;
  runPlan(): Promise<void>;
  runShip(): Promise<void>;
  runVerify(): Promise<void>;
  stop(): Promise<void>;
  pickFolder(key: "damf_dir" | "out_dir"): Promise<void>;
}

/** A session that ends with its owner: answers after that are dropped, the running operation is cancelled. */
export function createShipSession(deps: ShipSessionDeps): ShipSession {
  const { backend } = deps;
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
  // The QC view's file that the plan was asked for.
  let plannedFor: string | undefined;

  const profileRow = () => profiles().find((row) => row.id === profile());
  const locked = () => phase() === "planning" || phase() === "shipping" || opId() !== null || disposed;
  const requires = (word: string) => profileRow()?.required_fields.includes(word) ?? false;
  const missing = () => missingRequired(profileRow(), fields);
  const canPlan = () => deps.qcPath() !== undefined && basicsComplete(profileRow(), fields) && !locked() && profile() !== null;
  const canShip = () => {
    const shown = plan();
    return shown !== null && overridesCover(shown, allowFailOn(), noStereoAck()) && !locked() && fields.out_dir !== null;
  };
  const resumeOffered = () => plan()?.resumable === true || ship()?.resumable === true || phase() === "cancelled";
  const blockers = () => {
    const shown = plan();
    if (shown === null) return [];
    const result = ship();
    const acknowledged = result !== null && !result.resumable && result.overrides?.no_stereo_evidence_ack === true;
    return acknowledged ? shown.blocked.filter((row) => row.kind !== "no_stereo_evidence") : shown.blocked;
  };
  const stereoAckShown = () => profileRow()?.stereo_evidence_required ?? true;
  const allowFailIsOffered = () => {
    const shown = plan();
    return shown !== null && allowFailOffered(shown, stereoAckShown());
  };
  const allowFailOn = () => allowFail() && allowFailIsOffered();
  const incomplete = (): IncompleteNotice | undefined => {
    if (phase() === "cancelled") return { failed: false, title: "ship.stoppedTitle", hint: "ship.stoppedBody" };
    const result = ship();
    if (result?.resumable !== true) return undefined;
    return { failed: true, title: "ship.incompleteTitle", reason: result.error, hint: "ship.incompleteHint" };
  };

  // The delivery date defaults to today once for each profile that asks for it.
  createEffect(() => {
    const id = profile();
    if (id === null || !requires("delivery-date") || id === dateFilledFor) return;
    dateFilledFor = id;
    if (fields.delivery_date === "") setFields("delivery_date", todayStamp());
  });

  // A plan goes with the file it was made for: another file in the QC view, or none after "Go to
  // start", takes it away (once no delivery or verification runs), and with it what Ship offers.
  createEffect(() => {
    if (plan() === null || deps.qcPath() === plannedFor || opId() !== null) return;
    setPlan(null);
    setResume(false);
    setPhase("idle");
  });

  onCleanup(() => {
    disposed = true;
    generation += 1;
    const running = opId();
    setOpId(null);
    if (running !== null) backend.cancel(running).catch(() => undefined);
  });

  const loadProfiles = async () => {
    let rows: ProfileRow[];
    try {
      rows = await backend.profiles();
    } catch (failure) {
      if (!disposed) setError(commandErrorText(failure));
      return;
    }
    if (disposed) return;
    setProfiles(rows);
    const first = rows[0];
    if (profile() === null && first) setProfile(first.id);
  };

  const request = () => shipRequest(deps.qcPath() ?? "", profile(), fields);

  const runPlan = async () => {
    if (disposed || opId() !== null) return;
    setPlan(null);
    setShip(null);
    setVerify(null);
    setError(null);
    setResume(false);
    const mine = ++generation;
    setPhase("planning");
    plannedFor = deps.qcPath();
    try {
      const view = await backend.plan(request());
      if (mine !== generation || disposed) return;
      setPlan(view);
      setPhase("planned");
    } catch (failure) {
      if (mine !== generation || disposed) return;
      setError(commandErrorText(failure));
      setPhase("error");
    }
  };

  const releaseOp = (id: string) => {
    if (opId() === id) setOpId(null);
  };

  const runShip = async () => {
    if (disposed || opId() !== null || plan() === null || fields.out_dir === null) return;
    const mine = ++generation;
    const id = newOpId();
    setOpId(id);
    setShip(null);
    setVerify(null);
    setError(null);
    setPhase("shipping");
    try {
      const view = await backend.execute({
        args: request(),
        outDir: fields.out_dir ?? "",
        write: writeToDisk(),
        allowFail: allowFailOn(),
        noStereoAck: noStereoAck(),
        resume: resume(),
        opId: id,
      });
      if (mine !== generation || disposed) return;
      setShip(view);
      setPhase("done");
      // An incomplete delivery is resumed, so that its manifest records that it was.
      if (view.resumable) setResume(true);
    } catch (failure) {
      if (mine !== generation || disposed) return;
      const text = commandErrorText(failure);
      if (isCancelText(text)) {
        setPhase("cancelled");
        setResume(true);
      } else {
        setError(text);
        setPhase("error");
      }
    } finally {
      releaseOp(id);
    }
  };

  const runVerify = async () => {
    const result = ship();
    if (disposed || opId() !== null || result === null) return;
    const mine = ++generation;
    const id = newOpId();
    setOpId(id);
    setVerify(null);
    try {
      const view = await backend.verify(sidecarDirOf(result.manifest_path), id);
      if (mine !== generation || disposed) return;
      setVerify(view);
    } catch (failure) {
      if (mine !== generation || disposed) return;
      const text = commandErrorText(failure);
      if (!isCancelText(text)) setError(text);
    } finally {
      releaseOp(id);
    }
  };

  const stop = async () => {
    const id = opId();
    if (id === null) return;
    try {
      await backend.cancel(id);
    } catch (failure) {
      if (!disposed && opId() === id) setError(commandErrorText(failure));
    }
  };

  const pickFolder = async (key: "damf_dir" | "out_dir") => {
    const chosen = await deps.chooseDir();
    if (chosen !== null && !disposed) setFields(key, chosen);
  };

  return {
    backend,
    phase,
    profiles,
    profile,
    fields,
    plan,
    ship,
    verify,
    error,
    allowFail: allowFailOn,
    noStereoAck,
    writeToDisk,
    opId,
    profileRow,
    locked,
    requires,
    missing,
    canPlan,
    canShip,
    resumeOffered,
    blockers,
    stereoAckShown,
    allowFailOffered: allowFailIsOffered,
    incomplete,
    setProfile: (id) => setProfile(id),
    setField: (key, value) => setFields(key, value),
    setAllowFail: (on) => setAllowFail(on),
    setNoStereoAck: (on) => setNoStereoAck(on),
    setWriteToDisk: (on) => setWriteToDisk(on),
    loadProfiles,
    runPlan,
    runShip,
    runVerify,
    stop,
    pickFolder,
  };
}
