// The M&E Review screen's state and what the user does with it: the chosen sources, the
// alignment check, the confirmation, the scan, and audition through one player. Each step resets
// what depends on it: a new source clears the review and everything after it, a changed
// confirmation clears the scan.
import { createEffect, createSignal, on, onCleanup, type Accessor } from "solid-js";

import { AuditionPlayer, type AuditionContext } from "./auditionPlayer";
import type { MeBackend, PreparedReview, ReviewRole, ReviewScan, SourceInfo } from "./meBackend";
import { REVIEW_ROLES } from "./review";

/** What runs: a file dialog, the alignment check or the scan. The source buttons wait meanwhile. */
export type Phase = "pick" | "check" | "scan";

/** An error as it was received; boxed, so that any value counts as one. */
export interface Failure {
  error: unknown;
}

export interface ReviewSessionDeps {
  backend: MeBackend;
  /** The file dialog: a path, or nothing when cancelled. */
  chooseFile(): Promise<string | undefined>;
  /** The screen's tab is shown; playback pauses when it is not. */
  active: Accessor<boolean>;
  /** Replaces the page's Web Audio output. */
  createAudioContext?: () => AuditionContext;
}

export interface ReviewSession {
  paths: Accessor<Partial<Record<ReviewRole, string>>>;
  prepared: Accessor<PreparedReview | undefined>;
  confirmed: Accessor<boolean>;
  phase: Accessor<Phase | undefined>;
  failure: Accessor<Failure | undefined>;
  scan: Accessor<ReviewScan | undefined>;
  listening: Accessor<ReviewRole>;
  position: Accessor<number>;
  playing: Accessor<boolean>;
  selectedHit: Accessor<number | undefined>;
  playFailure: Accessor<Failure | undefined>;
  /** All three paths in role order, once all are chosen. */
  chosenPaths(): string[] | undefined;
  frames(): number;
  sourceInfo(role: ReviewRole): SourceInfo | undefined;
  needsConfirmation(): boolean;
  choose(role: ReviewRole): Promise<void>;
  checkAlignment(): Promise<void>;
  runScan(): Promise<void>;
  changeConfirmation(value: boolean): void;
  togglePlay(): void;
  switchSource(role: ReviewRole): void;
  jumpTo(index: number, start: number): void;
  moveTo(frame: number): void;
}

/** The session of one screen; its player is disposed with the owner it is created under. */
export function createReviewSession(deps: ReviewSessionDeps): ReviewSession {

  const [paths, setPaths] = createSignal<Partial<Record<ReviewRole, string>>>({});
  const [prepared, setPrepared] = createSignal<PreparedReview>();
  const [confirmed, setConfirmed] = createSignal(false);
  const [phase, setPhase] = createSignal<Phase>();
  const [failure, setFailure] = createSignal<Failure>();
  const [scan, setScan] = createSignal<ReviewScan>();
  const [listening, setListening] = createSignal<ReviewRole>("printmaster");
  const [position, setPosition] = createSignal(0);
  const [playing, setPlaying] = createSignal(false);
  const [selectedHit, setSelectedHit] = createSignal<number>();
  const [playFailure, setPlayFailure] = createSignal<Failure>();

  const player = new AuditionPlayer({
    update: (frame, isPlaying) => {
      setPosition(frame);
      setPlaying(isPlaying);
    },
    fail: (error) => setPlayFailure({ error }),
    createContext: deps.createAudioContext,
  });
  onCleanup(() => player.dispose());
  createEffect(
    on(deps.active, (active) => {
      if (!active) player.pause();
    }),
  );

  const chosenPaths = (): string[] | undefined => {
    const chosen = REVIEW_ROLES.map((role) => paths()[role]);
    return chosen.every((path) => path !== undefined) ? (chosen as string[]) : undefined;
  };
  const frames = () => prepared()?.info.frames ?? 0;
  const sourceInfo = (role: ReviewRole) => prepared()?.info.sources[REVIEW_ROLES.indexOf(role)];
  const needsConfirmation = () => prepared()?.info.needs_confirmation === true;

  async function checkAlignment(): Promise<void> {
    const all = chosenPaths();
    if (all === undefined) return;
    setPhase("check");
    setFailure(undefined);
    try {
      setPrepared(await deps.backend.prepare(all));
    } catch (error) {
      setFailure({ error });
    } finally {
      setPhase(undefined);
    }
  }

  async function choose(role: ReviewRole): Promise<void> {
    setPhase("pick");
    try {
      const path = await deps.chooseFile();
      if (path === undefined) return;
      player.seek(0);
      setPaths((chosen) => ({ ...chosen, [role]: path }));
      setPrepared(undefined);
      setScan(undefined);
      setSelectedHit(undefined);
      setConfirmed(false);
      setListening("printmaster");
      setFailure(undefined);
      setPlayFailure(undefined);
      await checkAlignment();
    } catch (error) {
      setFailure({ error });
    } finally {
      setPhase(undefined);
    }
  }

  async function runScan(): Promise<void> {
    const review = prepared();
    if (review === undefined || (review.info.needs_confirmation && !confirmed())) return;
    player.pause();
    setScan(undefined);
    setSelectedHit(undefined);
    setPhase("scan");
    setFailure(undefined);
    setPlayFailure(undefined);
    try {
      setScan(await deps.backend.scan(review.id, confirmed()));
    } catch (error) {
      setFailure({ error });
    } finally {
      setPhase(undefined);
    }
  }

  function changeConfirmation(value: boolean): void {
    player.seek(0);
    setScan(undefined);
    setSelectedHit(undefined);
    setFailure(undefined);
    setPlayFailure(undefined);
    setConfirmed(value);
  }

  function play(role: ReviewRole, from: number): void {
    const review = prepared();
    if (review === undefined || !deps.active()) return;
    setPlayFailure(undefined);
    player.play(from, review.info.frames, (frame) => deps.backend.audio(review.id, role, frame));
  }

  function togglePlay(): void {
    if (playing()) {
      player.pause();
      return;
    }
    const at = player.position();
    play(listening(), at >= frames() ? 0 : at);
  }

  function switchSource(role: ReviewRole): void {
    if (role === listening()) return;
    const wasPlaying = playing();
    const at = player.pause();
    setListening(role);
    if (wasPlaying) play(role, at);
  }

  function jumpTo(index: number, start: number): void {
    const wasPlaying = playing();
    setSelectedHit(index);
    player.seek(start);
    if (wasPlaying) play(listening(), start);
  }

  function moveTo(frame: number): void {
    setSelectedHit(undefined);
    player.seek(frame);
  }

  return {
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
    choose,
    checkAlignment,
    runScan,
    changeConfirmation,
    togglePlay,
    switchSource,
    jumpTo,
    moveTo,
  };
}
