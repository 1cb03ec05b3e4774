// The guided tour of the shell: whether it is open, where it stands, and the operations of its
// buttons. It opens at the first start; an open tour that is not done follows the facts (a file
// opened, a tab chosen) and stores its place at each change, so the next start resumes there.
import { createEffect, createMemo, createSignal, on, type Accessor } from "solid-js";

import {
  advanceTour,
  autoAdvanceTour,
  clearTour,
  finishedState,
  loadTour,
  resolveTour,
  sameState,
  saveTour,
  startState,
  tourSteps,
  type TourFacts,
  type TourState,
  type TourStep,
} from "./steps";

export interface TourController {
  open: Accessor<boolean>;
  state: Accessor<TourState>;
  steps: Accessor<TourStep[]>;
  facts: Accessor<TourFacts>;
  /** The step shown now, none when done or out of the list. */
  current: Accessor<TourStep | undefined>;
  /** Loads the stored progress and opens the tour unless it is done. */
  load(): void;
  /** Begins again from the start state of the shown facts. */
  start(): void;
  /** Ends the tour for good (the skip link, Escape, the closing card's Close). */
  skip(): void;
  /** The card's primary button: on to the next step, or done after the last. */
  next(): void;
}

const sameSteps = (a: readonly TourStep[], b: readonly TourStep[]) =>
  a.length === b.length && a.every((step, index) => step.id === b[index]?.id && step.kind === b[index]?.kind);

export function createTour(facts: Accessor<TourFacts>): TourController {
  const [open, setOpen] = createSignal(false);
  // Before loading: done, step 0.
  const [state, setState] = createSignal<TourState>({ done: true, step: 0 }, { equals: sameState });
  const steps = createMemo(() => tourSteps(facts()), [], { equals: sameSteps });

  const store = (next: TourState) => {
    setState(next);
    saveTour(next);
  };

  // An open tour follows the facts; a place moved by resolving is stored too.
  createEffect(
    on([open, state, steps, facts], ([isOpen, current, list, shown]) => {
      if (!isOpen || current.done) return;
      const next = autoAdvanceTour(current, list, shown);
      if (!sameState(next, current)) store(next);
    }),
  );

  return {
    open,
    state,
    steps,
    facts,
    current: () => {
      const shown = state();
      return shown.done ? undefined : steps()[shown.step];
    },
    load() {
      const stored = loadTour();
      setState(stored);
      if (!stored.done) setOpen(true);
    },
    start() {
      clearTour();
      store(startState(facts()));
      setOpen(true);
    },
    skip() {
      store(finishedState(steps()));
      setOpen(false);
    },
    next() {
      store(advanceTour(resolveTour(state(), steps()), steps()));
    },
  };
}
