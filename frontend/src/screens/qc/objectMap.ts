// The geometry and timing of the object map: room projection, positions along the trajectory,
// the motion summary, the time code and the playback clock.
import type { ObjectInfo, ObjectMotion, TrajectoryData } from "../../wire";

/** A coordinate as the backend sends it: null stands for a value that was not finite. */
export type Coord = number | null;
export type Point = [Coord, Coord, Coord];

/** Both views draw the room in a 300 × 300 square with a margin of 8. */
export const VIEW_SIZE = 300;
export const ROOM_MARGIN = 8;
export const ROOM_SPAN = VIEW_SIZE - 2 * ROOM_MARGIN;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const orZero = (value: Coord | undefined) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

/** Left (-1) to right (+1) across the room. */
export function projectX(x: Coord): number {
  return ROOM_MARGIN + ((clamp(orZero(x), -1, 1) + 1) / 2) * ROOM_SPAN;
}

/** Top view: front (+1) at the top, back (-1) at the bottom. */
export function projectY(y: Coord): number {
  return ROOM_MARGIN + (1 - (clamp(orZero(y), -1, 1) + 1) / 2) * ROOM_SPAN;
}

/** Height view: ceiling (1) at the top, floor (0) at the bottom. */
export function projectZ(z: Coord): number {
  return ROOM_MARGIN + (1 - clamp(orZero(z), 0, 1)) * ROOM_SPAN;
}

/** Each track's column in the trajectory; a track listed twice takes its later column. */
export function trajectoryIndices(trajectory: TrajectoryData | null): Map<number, number> {
  const indices = new Map<number, number>();
  trajectory?.object_track_indices.forEach((track, index) => indices.set(track, index));
  return indices;
}

export function trajectoryDuration(trajectory: TrajectoryData | null): number {
  const last = trajectory?.times.at(-1);
  return typeof last === "number" && Number.isFinite(last) ? last : 0;
}

/** Object `column`'s point at time index `step`; past the end of the list it reads as unknown. */
export function trajectoryPoint(trajectory: TrajectoryData, step: number, column: number): Point {
  const at = (step * trajectory.object_track_indices.length + column) * 3;
  const value = (index: number): Coord => {
    const entry = trajectory.positions[index];
    return typeof entry === "number" ? entry : null;
  };
  return [value(at), value(at + 1), value(at + 2)];
}

function lerp(from: Coord, to: Coord, fraction: number): Coord {
  if (from === null || to === null) return null;
  return from + (to - from) * fraction;
}

/**
 * Where an object stands at time `t`: its own position without trajectory data for its track;
 * otherwise the first or last trajectory point outside the trajectory's times, and the linear
 * interpolation between the two points around `t` inside them.
 */
export function positionAt(
  object: ObjectInfo,
  trajectory: TrajectoryData | null,
  indices: ReadonlyMap<number, number>,
  t: number,
): Point {
  const column = indices.get(object.track_index);
  const times = trajectory?.times ?? [];
  if (!trajectory || times.length === 0 || column === undefined) return object.position;
  const last = times.length - 1;
  if (t <= (times[0] ?? 0)) return trajectoryPoint(trajectory, 0, column);
  if (t >= (times[last] ?? 0)) return trajectoryPoint(trajectory, last, column);
  let step = 0;
  while (step < last && (times[step + 1] ?? 0) < t) step += 1;
  const start = times[step] ?? 0;
  const end = times[step + 1] ?? start;
  const fraction = end === start ? 0 : (t - start) / (end - start);
  const a = trajectoryPoint(trajectory, step, column);
  const b = trajectoryPoint(trajectory, step + 1, column);
  return [lerp(a[0], b[0], fraction), lerp(a[1], b[1], fraction), lerp(a[2], b[2], fraction)];
}

/** Every trajectory point of one track, in time order; none for a track without a column. */
export function trail(trajectory: TrajectoryData | null, indices: ReadonlyMap<number, number>, track: number): Point[] {
  const column = indices.get(track);
  if (!trajectory || column === undefined) return [];
  return trajectory.times.map((_, step) => trajectoryPoint(trajectory, step, column));
}

export interface MotionSummary {
  static: number;
  moving: number;
  withHeight: number;
}

// Ranges at or below this count as no movement.
const MOTION_THRESHOLD = 0.001;

/** Static, moving in the horizontal plane, or moving in height (which wins); none for no entries. */
export function motionSummary(motion: readonly ObjectMotion[]): MotionSummary | undefined {
  if (motion.length === 0) return undefined;
  const summary: MotionSummary = { static: 0, moving: 0, withHeight: 0 };
  for (const entry of motion) {
    const [dx, dy, dz] = [orZero(entry.d_x), orZero(entry.d_y), orZero(entry.d_z)];
    if (dz > MOTION_THRESHOLD) summary.withHeight += 1;
    else if (dx > MOTION_THRESHOLD || dy > MOTION_THRESHOLD) summary.moving += 1;
    else summary.static += 1;
  }
  return summary;
}

/** m:ss, the seconds rounded down. */
export function timeCode(seconds: number): string {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

/** One playback pass: the wall-clock time it started and the playhead it started from. */
export interface Pass {
  wallStartMs: number;
  headStart: number;
}

/** A whole trajectory plays in this much wall-clock time, whatever its length. */
export const PASS_SECONDS = 12;

/** The pass that Play starts: from the playhead, or from 0 when the playhead is at the end. */
export function startPass(playhead: number, duration: number, nowMs: number): Pass | undefined {
  if (!(duration > 0)) return undefined;
  return { wallStartMs: nowMs, headStart: playhead >= duration ? 0 : playhead };
}

/** The playhead at wall time `nowMs`; reaching the end wraps round and starts a new pass. */
export function advance(pass: Pass, duration: number, nowMs: number): { t: number; pass: Pass } {
  const t = pass.headStart + ((nowMs - pass.wallStartMs) / 1000 / PASS_SECONDS) * duration;
  if (t < duration) return { t, pass };
  const wrapped = t % duration;
  return { t: wrapped, pass: { wallStartMs: nowMs, headStart: wrapped } };
}
