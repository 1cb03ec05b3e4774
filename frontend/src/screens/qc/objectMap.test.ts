import { describe, expect, it } from "vitest";

import {
  advance,
  motionSummary,
  positionAt,
  projectX,
  projectY,
  projectZ,
  startPass,
  timeCode,
  trail,
  trajectoryDuration,
  trajectoryIndices,
} from "./objectMap";
import type { ObjectInfo, ObjectMotion, TrajectoryData } from "../../wire";

describe("projection", () => {
  it.each([
    { name: "left wall", x: -1, y: -1, z: 0, at: [8, 292, 292] },
    { name: "centre", x: 0, y: 0, z: 0.5, at: [150, 150, 150] },
    { name: "right front ceiling", x: 1, y: 1, z: 1, at: [292, 8, 8] },
    { name: "outside the room lands on its edge", x: 1.3, y: -2, z: 1.5, at: [292, 292, 8] },
    { name: "below the floor lands on the floor", x: -1.3, y: 2, z: -0.2, at: [8, 8, 292] },
    { name: "a null coordinate counts as 0", x: null, y: null, z: null, at: [150, 150, 292] },
  ])("$name", ({ x, y, z, at }) => {
    expect([projectX(x), projectY(y), projectZ(z)]).toEqual(at);
  });
});

// Two objects (tracks 5 and 7) at three times; track 5 moves along x, track 7 along z.
const trajectory: TrajectoryData = {
  times: [0, 10, 20],
  object_track_indices: [5, 7],
  positions: [-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0.5],
};
const object = (track_index: number, position: ObjectInfo["position"] = [0.3, 0.3, 0.3]): ObjectInfo => ({
  track_index,
  name: `obj ${track_index}`,
  position,
  gain: 1,
});

describe("positionAt", () => {
  const indices = trajectoryIndices(trajectory);
  it.each([
    { name: "before the first time", t: -5, at: [-1, 0, 0] },
    { name: "at the first time", t: 0, at: [-1, 0, 0] },
    { name: "between two times", t: 5, at: [-0.5, 0, 0] },
    { name: "at an inner time", t: 10, at: [0, 0, 0] },
    { name: "in the second segment", t: 15, at: [0.5, 0, 0] },
    { name: "at the last time", t: 20, at: [1, 0, 0] },
    { name: "past the last time", t: 99, at: [1, 0, 0] },
  ])("$name", ({ t, at }) => {
    expect(positionAt(object(5), trajectory, indices, t)).toEqual(at);
  });

  it("takes the object's own position without a trajectory column, without times or without data", () => {
    const own = object(9, [0.1, 0.2, 0.3]);
    expect(positionAt(own, trajectory, indices, 5)).toEqual([0.1, 0.2, 0.3]);
    const empty = { ...trajectory, times: [] };
    expect(positionAt(object(5, [0.4, 0, 0]), empty, trajectoryIndices(empty), 5)).toEqual([0.4, 0, 0]);
    expect(positionAt(object(5, [0.4, 0, 0]), null, new Map(), 5)).toEqual([0.4, 0, 0]);
  });

  it("passes over a repeated time to the segment that holds t", () => {
    const repeated: TrajectoryData = { times: [0, 4, 4, 8], object_track_indices: [1], positions: [0, 0, 0, 0.2, 0, 0, 0.6, 0, 0, 1, 0, 0] };
    const indices1 = trajectoryIndices(repeated);
    expect(positionAt(object(1), repeated, indices1, 4)).toEqual([0.2, 0, 0]);
    expect(positionAt(object(1), repeated, indices1, 6)).toEqual([0.8, 0, 0]);
  });

  it("reads the later column of a track listed twice", () => {
    const twice: TrajectoryData = { times: [0, 1], object_track_indices: [3, 3], positions: [0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1] };
    expect(trajectoryIndices(twice).get(3)).toBe(1);
    expect(positionAt(object(3), twice, trajectoryIndices(twice), 0)).toEqual([1, 1, 1]);
  });
});

describe("trail", () => {
  it("lists a track's points in time order, and none for a track without a column", () => {
    const indices = trajectoryIndices(trajectory);
    expect(trail(trajectory, indices, 7)).toEqual([
      [0, 0, 0],
      [0, 0, 1],
      [0, 0, 0.5],
    ]);
    expect(trail(trajectory, indices, 9)).toEqual([]);
    expect(trail(null, indices, 7)).toEqual([]);
  });
});

describe("motionSummary", () => {
  const motion = (d_x: number | null, d_y: number | null, d_z: number | null): ObjectMotion => ({
    track_index: 1,
    d_x,
    d_y,
    d_z,
    max_z: 0,
  });
  it("classes each object: height wins, then horizontal movement, at most 0.001 is still", () => {
    const summary = motionSummary([
      motion(0.001, 0.001, 0.001),
      motion(null, null, null),
      motion(0.0011, 0, 0),
      motion(0, 0.5, 0),
      motion(1, 1, 0.002),
    ]);
    expect(summary).toEqual({ static: 2, moving: 2, withHeight: 1 });
  });
  it("has no summary for an empty list", () => {
    expect(motionSummary([])).toBeUndefined();
  });
});

describe("timeCode", () => {
  it.each([
    { seconds: 0, text: "0:00" },
    { seconds: 9.99, text: "0:09" },
    { seconds: 60, text: "1:00" },
    { seconds: 214.5, text: "3:34" },
    { seconds: 3725, text: "62:05" },
    { seconds: -1, text: "0:00" },
  ])("$seconds s reads $text", ({ seconds, text }) => {
    expect(timeCode(seconds)).toBe(text);
  });
});

describe("playback clock", () => {
  it("starts from the playhead, or from 0 at the end, and not at all without a duration", () => {
    expect(startPass(3, 10, 1000)).toEqual({ wallStartMs: 1000, headStart: 3 });
    expect(startPass(10, 10, 1000)).toEqual({ wallStartMs: 1000, headStart: 0 });
    expect(startPass(0, 0, 1000)).toBeUndefined();
  });

  it("crosses the whole duration in 12 s and wraps round into a new pass", () => {
    const pass = { wallStartMs: 0, headStart: 0 };
    expect(advance(pass, 240, 6000)).toEqual({ t: 120, pass });
    expect(advance(pass, 240, 13_000)).toEqual({ t: 20, pass: { wallStartMs: 13_000, headStart: 20 } });
  });

  it("ends at the last time of the trajectory", () => {
    expect(trajectoryDuration(trajectory)).toBe(20);
    expect(trajectoryDuration({ ...trajectory, times: [] })).toBe(0);
    expect(trajectoryDuration(null)).toBe(0);
  });
});
