// The guided tour's steps and how its place moves: which steps the shown facts call for, the
// next step, keeping the place when the list changes, the steps the user completes by acting,
// and the progress kept in local storage. Everything here is pure but `loadTour` and `saveTour`.
import type { TranslationKey } from "../i18n/en";
import { readStored, STORAGE_KEYS, writeStored } from "../shared/storage";

/**
 * "action": the user must act (open a file, change tab); "info": explained, advanced by a
 * button; "center": a card in the middle of the window, anchored to nothing.
 */
export type StepKind = "action" | "info" | "center";

export interface TourStep {
  id: string;
  kind: StepKind;
  /** The element whose `data-tour` is the step's id; none for a "center" step. */
  selector?: string;
  titleKey: TranslationKey;
  bodyKey: TranslationKey;
  /** What the step explains goes on under its element (a table, the fields after it): the card stands above. */
  cardAbove?: boolean;
  /** The body on the served page, which takes no dropped file, where it differs. */
  servedBodyKey?: TranslationKey;
}

/** What the shell shows, as the tour reads it. */
export interface TourFacts {
  /** The QC view shows an analysis or batch rows. */
  hasAnalysis: boolean;
  /** A QC run or folder run is under way. */
  busy: boolean;
  /** The visible tab's id. */
  tab: string;
  hasLoudness: boolean;
  hasDialnorm: boolean;
  hasDownmix: boolean;
  hasEncodeResult: boolean;
  hasPlan: boolean;
}

/** Stored under "quelt-qc-tour"; `step` indexes the current step list. */
export interface TourState {
  done: boolean;
  step: number;
  stepId?: string;
}

/** In the list only when the facts say so (always without facts). */
type Condition = "hasLoudness" | "hasDialnorm" | "hasDownmix";
/** Anchored to its result while the screen shows one, else a card in the middle. */
type ShownWith = "hasEncodeResult" | "hasPlan";

interface StepRow {
  id: string;
  kind: StepKind;
  stem: string;
  when?: Condition;
  anchoredWith?: ShownWith;
  cardAbove?: true;
  /** The body has a served page's form, key stem plus ".bodyServed". */
  served?: true;
}

// The full order; a conditional step keeps its place in it when the list leaves it out.
const STEP_ROWS: readonly StepRow[] = [
  { id: "qc-open", kind: "action", stem: "qcOpen", served: true },
  { id: "qc-spec", kind: "info", stem: "qcSpec" },
  { id: "qc-verdict", kind: "info", stem: "qcVerdict" },
  { id: "qc-facts", kind: "info", stem: "qcFacts" },
  { id: "qc-stereo", kind: "info", stem: "qcStereo" },
  { id: "qc-loudness", kind: "info", stem: "qcLoudness", when: "hasLoudness" },
  { id: "qc-dialnorm", kind: "info", stem: "qcDialnorm", when: "hasDialnorm" },
  { id: "qc-downmix", kind: "info", stem: "qcDownmix", when: "hasDownmix" },
  { id: "qc-checks", kind: "info", stem: "qcChecks", cardAbove: true },
  { id: "qc-export", kind: "info", stem: "qcExport" },
  { id: "tab-encode", kind: "action", stem: "tabEncode" },
  { id: "enc-lead", kind: "info", stem: "encLead" },
  { id: "enc-adm", kind: "info", stem: "encAdm" },
  { id: "enc-encoded", kind: "info", stem: "encEncoded" },
  { id: "enc-endpoint", kind: "info", stem: "encEndpoint" },
  { id: "enc-start", kind: "info", stem: "encStart" },
  { id: "enc-results", kind: "info", stem: "encResults", anchoredWith: "hasEncodeResult" },
  { id: "tab-ship", kind: "action", stem: "tabShip" },
  { id: "ship-source", kind: "info", stem: "shipSource" },
  { id: "ship-profile", kind: "info", stem: "shipProfile" },
  { id: "ship-fields", kind: "info", stem: "shipFields", cardAbove: true },
  { id: "ship-damf", kind: "info", stem: "shipDamf" },
  { id: "ship-dest", kind: "info", stem: "shipDest" },
  { id: "ship-preview", kind: "info", stem: "shipPreview" },
  { id: "ship-entries", kind: "info", stem: "shipEntries", anchoredWith: "hasPlan" },
  { id: "ship-blockers", kind: "info", stem: "shipBlockers", anchoredWith: "hasPlan" },
  { id: "ship-write", kind: "info", stem: "shipWrite", anchoredWith: "hasPlan" },
  { id: "ship-verify", kind: "center", stem: "shipVerify" },
];

function stepOf(row: StepRow, facts: TourFacts | undefined): TourStep {
  const kind: StepKind = row.anchoredWith === undefined ? row.kind : facts?.[row.anchoredWith] ? "info" : "center";
  const step: TourStep = {
    id: row.id,
    kind,
    titleKey: `tour.${row.stem}.title` as TranslationKey,
    bodyKey: `tour.${row.stem}.body` as TranslationKey,
  };
  if (kind !== "center") step.selector = `[data-tour="${row.id}"]`;
  if (row.cardAbove) step.cardAbove = true;
  if (row.served) step.servedBodyKey = `tour.${row.stem}.bodyServed` as TranslationKey;
  return step;
}

/** The steps for the shown facts; without facts every step is in the list. */
export function tourSteps(facts?: TourFacts): TourStep[] {
  return STEP_ROWS.filter((row) => row.when === undefined || facts === undefined || facts[row.when]).map((row) =>
    stepOf(row, facts),
  );
}

const ALL_STEP_IDS: readonly string[] = STEP_ROWS.map((row) => row.id);

/**
 * The card's "Step {n} of {m}": the step's place in the full order, of all its steps. The count
 * stays the same whichever file is opened in the middle of the tour; the steps a file does not
 * call for are passed over, and the number moves past them.
 */
export function tourProgress(step: TourStep): { n: number; m: number } {
  return { n: ALL_STEP_IDS.indexOf(step.id) + 1, m: ALL_STEP_IDS.length };
}

/** The state after the last step: done, its index one past the list. */
export function finishedState(steps: readonly TourStep[]): TourState {
  return { done: true, step: steps.length };
}

/** The next step, or done past the end; a done state stays as it is. */
export function advanceTour(state: TourState, steps: readonly TourStep[]): TourState {
  if (state.done) return state;
  const next = steps[state.step + 1];
  return next === undefined ? finishedState(steps) : { done: false, step: state.step + 1, stepId: next.id };
}

/**
 * Keeps the place when the list changes: the stored step's index moves to where the list now
 * holds it; a step that has left the list gives way to the first later step (in the full order)
 * that the list holds, and with none left the tour is done. A state without a step id, or with
 * one this tour does not know, stays as it is.
 */
export function resolveTour(state: TourState, steps: readonly TourStep[]): TourState {
  const { stepId } = state;
  if (state.done || stepId === undefined || steps[state.step]?.id === stepId) return state;
  const index = steps.findIndex((step) => step.id === stepId);
  if (index >= 0) return { ...state, step: index };
  const inFullOrder = ALL_STEP_IDS.indexOf(stepId);
  if (inFullOrder < 0) return state;
  for (const laterId of ALL_STEP_IDS.slice(inFullOrder + 1)) {
    const later = steps.findIndex((step) => step.id === laterId);
    if (later >= 0) return { done: false, step: later, stepId: laterId };
  }
  return { done: true, step: steps.length, stepId };
}

/** Whether the user has done what an "action" step asks for. */
function isSatisfied(step: TourStep, facts: TourFacts): boolean {
  switch (step.id) {
    case "qc-open":
      return facts.hasAnalysis;
    case "tab-encode":
      return facts.tab === "encode";
    case "tab-ship":
      return facts.tab === "ship";
    default:
      return false;
  }
}

/** Resolves the place, then moves past an "action" step that the facts show done. */
export function autoAdvanceTour(state: TourState, steps: readonly TourStep[], facts: TourFacts): TourState {
  if (state.done) return state;
  const resolved = resolveTour(state, steps);
  const step = steps[resolved.step];
  if (!resolved.done && step?.kind === "action" && isSatisfied(step, facts)) return advanceTour(resolved, steps);
  return resolved;
}

/** Where Start begins: at the spec step when an analysis is already shown, else at opening one. */
export function startState(facts: TourFacts): TourState {
  return facts.hasAnalysis ? { done: false, step: 1, stepId: "qc-spec" } : { done: false, step: 0, stepId: "qc-open" };
}

export function sameState(a: TourState, b: TourState): boolean {
  return a.done === b.done && a.step === b.step && a.stepId === b.stepId;
}

/** Reads a stored state; anything unreadable starts afresh. Only the JSON value true is done. */
export function parseTourState(stored: string | null): TourState {
  const fresh: TourState = { done: false, step: 0 };
  if (stored === null) return fresh;
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return fresh;
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) return fresh;
  const record = value as Record<string, unknown>;
  const state: TourState = {
    done: record.done === true,
    step: typeof record.step === "number" && Number.isFinite(record.step) && record.step >= 0 ? Math.floor(record.step) : 0,
  };
  if (typeof record.stepId === "string") state.stepId = record.stepId;
  return state;
}

export function loadTour(): TourState {
  return parseTourState(readStored(STORAGE_KEYS.tour));
}

/** Stores the state; a refused write keeps it for this run only. */
export function saveTour(state: TourState): void {
  writeStored(STORAGE_KEYS.tour, JSON.stringify(state));
}

export function clearTour(): void {
  writeStored(STORAGE_KEYS.tour, null);
}
