// The strip tool's commands: which silent object tracks of a master can go, and the strip itself.
// Only the fields the strip panel reads are checked and kept.
import { commandCaller, isRecord, listOr, oneOf, unexpectedAnswer } from "../../backend";
import type { Bridge } from "../../bridge";

/** Why a flagged track stays; the words are the backend's. */
export const KEPT_KINDS = ["linked", "spanning", "complex", "level", "diffuse", "sum"] as const;
export type KeptKind = (typeof KEPT_KINDS)[number];

export interface KeptTrack {
  track: number;
  kind: KeptKind;
  /** The track's peak with its worst-case ADM gain (or the quiet tracks' sum); null when none. */
  worst_dbfs: number | null;
}

/** `strip_plan`: the removable tracks and why the other flagged ones stay. */
export interface RemovalPlan {
  removable: number[];
  kept: KeptTrack[];
}

/** `strip_silent_objects`: the new master and what it cost or saved. */
export interface StripReport {
  output: string;
  removed_objects: string[];
  bytes_before: number;
  bytes_after: number;
  kept: KeptTrack[];
}

function asKeptTracks(value: unknown, command: string): KeptTrack[] {
  return listOr(value).map((entry) => {
    const kind = isRecord(entry) ? oneOf(KEPT_KINDS, entry.kind) : undefined;
    if (!isRecord(entry) || typeof entry.track !== "number" || kind === undefined) {
      unexpectedAnswer(command, "a kept track without track or kind");
    }
    return {
      track: entry.track,
      kind,
      worst_dbfs: typeof entry.worst_dbfs === "number" ? entry.worst_dbfs : null,
    };
  });
}

export function asRemovalPlan(value: unknown): RemovalPlan {
  if (!isRecord(value)) unexpectedAnswer("strip_plan", "not a plan");
  return {
    removable: listOr(value.removable).filter((track): track is number => typeof track === "number"),
    kept: asKeptTracks(value.kept, "strip_plan"),
  };
}

export function asStripReport(value: unknown): StripReport {
  const command = "strip_silent_objects";
  if (!isRecord(value) || typeof value.output !== "string") unexpectedAnswer(command, "no output");
  if (typeof value.bytes_before !== "number" || typeof value.bytes_after !== "number") {
    unexpectedAnswer(command, "no sizes");
  }
  return {
    output: value.output,
    removed_objects: listOr(value.removed_objects).map(String),
    bytes_before: value.bytes_before,
    bytes_after: value.bytes_after,
    kept: asKeptTracks(value.kept, command),
  };
}

export interface StripBackend {
  stripPlan(path: string): Promise<RemovalPlan>;
  stripSilentObjects(path: string, out: string): Promise<StripReport>;
}

export function stripBackendOver(bridge: Bridge): StripBackend {
  const call = commandCaller(bridge);
  return {
    stripPlan: async (path) => asRemovalPlan(await call("strip_plan", { path })),
    stripSilentObjects: async (path, out) => asStripReport(await call("strip_silent_objects", { path, out })),
  };
}
