// What every backend module of the page shares: the command call over the bridge and the checks
// that narrow an answer once, at the edge, so the rest of the page works with typed records.
//
// Each part of the page that calls commands has its own module on the one bridge, named for it
// and kept beside it, with the records only it reads:
//   app/shellBackend.ts              the shell's commands (catalogue, drops, menu, manual)
//   settings/backgroundBackend.ts    the background picture
//   problemReport/problemReportBackend.ts  the installation's facts for a problem report
//   screens/qc/qcBackend.ts          QC runs, folder runs and their reports
//   screens/album/albumBackend.ts    album measurements, their tables, reports and progress
//   screens/me/meBackend.ts          M&E review: checking the sources, the scan, audition blocks
// A new screen follows the same form in `screens/<x>/<x>Backend.ts`: an interface of its
// commands, `<x>BackendOver(bridge)` that builds it with `commandCaller`, and the `as…` checks of
// its answers. The screen builds it on `useDeps().bridge`, so a test drives it through the
// same `FakeBridge` as the rest of the page, or hands the screen's logic a plain object that
// implements the interface. Records that more than one part reads live in `wire.ts`.
import type { Bridge } from "./bridge";

/** Calls one command with its argument object; the answer is unchecked. */
export type CommandCall = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

export function commandCaller(bridge: Bridge): CommandCall {
  return (command, args = {}) => bridge.invoke(command, args);
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** Rejects an answer that does not have the form the command promises. */
export function unexpectedAnswer(command: string, what: string): never {
  throw `${command}: unexpected answer (${what})`;
}

/** The value when it is one of `words`, narrowed to their type; none for anything else. */
export function oneOf<const Word extends string>(words: readonly Word[], value: unknown): Word | undefined {
  return words.find((word) => word === value);
}

export const listOr = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
export const recordOr = (value: unknown): Record<string, unknown> | null => (isRecord(value) ? value : null);

export function asPath(value: unknown, command: string): string {
  if (typeof value !== "string") unexpectedAnswer(command, "not a path");
  return value;
}

/** A command's raw bytes; no answer reads as no bytes. */
export function asBytes(value: unknown, command: string): ArrayBuffer {
  if (value === null || value === undefined) return new ArrayBuffer(0);
  if (value instanceof ArrayBuffer) return value;
  unexpectedAnswer(command, "not bytes");
}
