import { beforeEach, describe, expect, it } from "vitest";

import {
  advanceTour,
  autoAdvanceTour,
  loadTour,
  parseTourState,
  resolveTour,
  saveTour,
  startState,
  tourProgress,
  tourSteps,
  type TourFacts,
  type TourState,
} from "./steps";

const NOTHING: TourFacts = {
  hasAnalysis: false,
  busy: false,
  tab: "qc",
  hasLoudness: false,
  hasDialnorm: false,
  hasDownmix: false,
  hasEncodeResult: false,
  hasPlan: false,
};
const facts = (shown: Partial<TourFacts>): TourFacts => ({ ...NOTHING, ...shown });
/** A file with loudness but without Dolby metadata. */
const LOUD = facts({ hasAnalysis: true, hasLoudness: true });
const ids = (shown?: TourFacts) => tourSteps(shown).map((step) => step.id);
const at = (stepId: string, shown?: TourFacts): TourState => ({ done: false, step: ids(shown).indexOf(stepId), stepId });

describe("tourSteps", () => {
  it.each([
    { name: "no facts: every step", shown: undefined, count: 28, after: "qc-stereo", next: "qc-loudness" },
    { name: "no loudness, no dbmd", shown: NOTHING, count: 25, after: "qc-stereo", next: "qc-checks" },
    { name: "loudness only", shown: LOUD, count: 26, after: "qc-loudness", next: "qc-checks" },
    { name: "dialnorm without trims", shown: facts({ hasLoudness: true, hasDialnorm: true }), count: 27, after: "qc-dialnorm", next: "qc-checks" },
    { name: "trims without dialnorm", shown: facts({ hasDownmix: true }), count: 26, after: "qc-stereo", next: "qc-downmix" },
  ])("$name gives $count steps, $after followed by $next", ({ shown, count, after, next }) => {
    const list = ids(shown);
    expect(list).toHaveLength(count);
    expect(list[list.indexOf(after) + 1]).toBe(next);
    expect(list[0]).toBe("qc-open");
    expect(list.at(-1)).toBe("ship-verify");
  });

  it("numbers each step by its place in the whole tour, whichever steps the file calls for", () => {
    const progress = (shown: TourFacts | undefined, id: string) => {
      const step = tourSteps(shown).find((each) => each.id === id);
      return step && tourProgress(step);
    };
    for (const shown of [undefined, NOTHING, LOUD]) {
      expect(progress(shown, "qc-open")).toEqual({ n: 1, m: 28 });
      expect(progress(shown, "qc-checks")).toEqual({ n: 9, m: 28 });
      expect(progress(shown, "ship-verify")).toEqual({ n: 28, m: 28 });
    }
  });

  it("puts the cards of the check list and the Ship fields above their elements, which the explained parts follow", () => {
    expect(tourSteps().filter((step) => step.cardAbove).map((step) => step.id)).toEqual(["qc-checks", "ship-fields"]);
  });

  it("anchors the result steps only while their screen shows a result", () => {
    const kinds = (shown: TourFacts) =>
      tourSteps(shown)
        .filter((step) => ["enc-results", "ship-entries", "ship-blockers", "ship-write", "ship-verify"].includes(step.id))
        .map((step) => [step.id, step.kind, step.selector]);
    expect(kinds(NOTHING)).toEqual([
      ["enc-results", "center", undefined],
      ["ship-entries", "center", undefined],
      ["ship-blockers", "center", undefined],
      ["ship-write", "center", undefined],
      ["ship-verify", "center", undefined],
    ]);
    expect(kinds(facts({ hasEncodeResult: true, hasPlan: true }))).toEqual([
      ["enc-results", "info", '[data-tour="enc-results"]'],
      ["ship-entries", "info", '[data-tour="ship-entries"]'],
      ["ship-blockers", "info", '[data-tour="ship-blockers"]'],
      ["ship-write", "info", '[data-tour="ship-write"]'],
      ["ship-verify", "center", undefined],
    ]);
  });

  it("takes each step's texts from its key stem", () => {
    const open = tourSteps()[0];
    expect(open).toMatchObject({ kind: "action", titleKey: "tour.qcOpen.title", bodyKey: "tour.qcOpen.body" });
    expect(tourSteps().find((step) => step.id === "ship-dest")?.bodyKey).toBe("tour.shipDest.body");
  });
});

describe("advanceTour", () => {
  const steps = tourSteps(NOTHING);
  it.each<{ name: string; state: TourState; next: TourState }>([
    { name: "a middle step", state: at("qc-verdict", NOTHING), next: { done: false, step: 3, stepId: "qc-facts" } },
    { name: "the last step", state: { done: false, step: 24, stepId: "ship-verify" }, next: { done: true, step: 25 } },
    { name: "a done state", state: { done: true, step: 25 }, next: { done: true, step: 25 } },
  ])("$name", ({ state, next }) => {
    expect(advanceTour(state, steps)).toEqual(next);
  });
});

describe("resolveTour", () => {
  const steps = tourSteps(NOTHING);
  it.each<{ name: string; state: TourState; list?: ReturnType<typeof tourSteps>; resolved: TourState }>([
    { name: "a done state stays", state: { done: true, step: 3, stepId: "qc-loudness" }, resolved: { done: true, step: 3, stepId: "qc-loudness" } },
    { name: "a state without a step id stays", state: { done: false, step: 7 }, resolved: { done: false, step: 7 } },
    { name: "the index that holds the id stays", state: at("qc-checks", NOTHING), resolved: { done: false, step: 5, stepId: "qc-checks" } },
    {
      name: "a step the list moved keeps its id",
      state: { done: false, step: 8, stepId: "qc-export" },
      resolved: { done: false, step: 6, stepId: "qc-export" },
    },
    {
      name: "a step that left the list gives way to the next one the list holds",
      state: { done: false, step: 5, stepId: "qc-loudness" },
      resolved: { done: false, step: 5, stepId: "qc-checks" },
    },
    {
      name: "a step with nothing held after it ends the tour",
      state: { done: false, step: 4, stepId: "qc-loudness" },
      list: tourSteps(NOTHING).slice(0, 5),
      resolved: { done: true, step: 5, stepId: "qc-loudness" },
    },
    { name: "an id this tour does not know stays", state: { done: false, step: 2, stepId: "old-step" }, resolved: { done: false, step: 2, stepId: "old-step" } },
  ])("$name", ({ state, list, resolved }) => {
    expect(resolveTour(state, list ?? steps)).toEqual(resolved);
  });
});

describe("autoAdvanceTour", () => {
  it.each<{ name: string; state: TourState; shown: TourFacts; next: TourState }>([
    { name: "a file opened on step 1 moves to the spec step", state: at("qc-open"), shown: LOUD, next: { done: false, step: 1, stepId: "qc-spec" } },
    { name: "a folder run's rows count as opened", state: { done: false, step: 0 }, shown: facts({ hasAnalysis: true }), next: { done: false, step: 1, stepId: "qc-spec" } },
    { name: "step 1 waits while nothing is open", state: at("qc-open"), shown: NOTHING, next: at("qc-open") },
    { name: "the Encode tab clicked on its step", state: at("tab-encode", NOTHING), shown: facts({ tab: "encode" }), next: at("enc-lead", NOTHING) },
    { name: "the Ship tab clicked on its step", state: at("tab-ship", NOTHING), shown: facts({ tab: "ship" }), next: at("ship-source", NOTHING) },
    { name: "the Ship tab does not complete the Encode step", state: at("tab-encode", NOTHING), shown: facts({ tab: "ship" }), next: at("tab-encode", NOTHING) },
    { name: "an info step never completes by itself", state: at("qc-spec", LOUD), shown: LOUD, next: at("qc-spec", LOUD) },
    {
      name: "a stored step that left the list resolves first",
      state: { done: false, step: 5, stepId: "qc-loudness" },
      shown: facts({ hasAnalysis: true }),
      next: { done: false, step: 5, stepId: "qc-checks" },
    },
    { name: "a done state stays", state: { done: true, step: 26 }, shown: facts({ tab: "encode" }), next: { done: true, step: 26 } },
  ])("$name", ({ state, shown, next }) => {
    expect(autoAdvanceTour(state, tourSteps(shown), shown)).toEqual(next);
  });
});

describe("startState", () => {
  it.each([
    { name: "with an analysis shown: the spec step", shown: LOUD, state: { done: false, step: 1, stepId: "qc-spec" } },
    { name: "with nothing open: the open step", shown: NOTHING, state: { done: false, step: 0, stepId: "qc-open" } },
  ])("$name", ({ shown, state }) => {
    expect(startState(shown)).toEqual(state);
  });
});

describe("stored progress", () => {
  beforeEach(() => localStorage.clear());

  it.each<{ stored: string | null; state: TourState }>([
    { stored: null, state: { done: false, step: 0 } },
    { stored: "not json", state: { done: false, step: 0 } },
    { stored: "[true, 3]", state: { done: false, step: 0 } },
    { stored: "7", state: { done: false, step: 0 } },
    { stored: '{"step":3.7}', state: { done: false, step: 3 } },
    { stored: '{"done":true,"step":25}', state: { done: true, step: 25 } },
    { stored: '{"done":"true","step":2,"stepId":"qc-verdict"}', state: { done: false, step: 2, stepId: "qc-verdict" } },
    { stored: '{"done":1,"step":-1,"stepId":4}', state: { done: false, step: 0 } },
    { stored: '{"step":"4"}', state: { done: false, step: 0 } },
    { stored: '{"step":1e999}', state: { done: false, step: 0 } },
  ])("$stored reads as $state", ({ stored, state }) => {
    expect(parseTourState(stored)).toEqual(state);
  });

  it("saves under quelt-qc-tour and loads the same state back", () => {
    saveTour({ done: false, step: 4, stepId: "qc-stereo" });
    expect(JSON.parse(localStorage.getItem("quelt-qc-tour") ?? "null")).toEqual({ done: false, step: 4, stepId: "qc-stereo" });
    expect(loadTour()).toEqual({ done: false, step: 4, stepId: "qc-stereo" });
  });

  it("ignores a refused write", () => {
    const original = Storage.prototype.setItem;
    Storage.prototype.setItem = () => {
      throw new DOMException("quota", "QuotaExceededError");
    };
    try {
      expect(() => saveTour({ done: true, step: 25 })).not.toThrow();
    } finally {
      Storage.prototype.setItem = original;
    }
    expect(loadTour()).toEqual({ done: false, step: 0 });
  });
});
