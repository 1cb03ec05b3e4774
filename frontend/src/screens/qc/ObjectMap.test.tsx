import { fireEvent, render, screen } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ObjectMap } from "./ObjectMap";
import { admMaster } from "../../testing/analyses";
import type { QcProbe } from "../../wire";

// Animation frames run only when the test says so, at the wall time it gives.
let frames: ((now: number) => void)[] = [];
let now = 0;
const runFrame = (at: number) => {
  now = at;
  const due = frames;
  frames = [];
  for (const frame of due) frame(at);
};

beforeEach(() => {
  frames = [];
  now = 0;
  vi.stubGlobal("requestAnimationFrame", (frame: (now: number) => void) => frames.push(frame));
  vi.stubGlobal("cancelAnimationFrame", () => {
    frames = [];
  });
  vi.spyOn(performance, "now").mockImplementation(() => now);
});
afterEach(() => vi.unstubAllGlobals());

const dot = (plane: string, name: string) =>
  [...document.querySelectorAll(`svg[data-plane="${plane}"] circle`)].find((circle) => circle.textContent?.includes(name));
const at = (plane: string, name: string) => {
  const circle = dot(plane, name);
  // Wall-clock fractions leave float noise far below a drawing unit.
  return [Number(circle?.getAttribute("cx")), Number(circle?.getAttribute("cy"))].map((v) => Math.round(v * 1e6) / 1e6);
};
const timeText = () => document.querySelector(".objmap-time")?.textContent;

describe("ObjectMap", () => {
  it("plays the trajectory in 12 s, moving tracked objects and leaving an untracked one in place", () => {
    render(() => <ObjectMap probe={admMaster().probe} />);
    expect(timeText()).toBe("0:00 / 3:34");
    expect(at("top", "Lead Vox FX")).toEqual([8, 8]);
    const choir = at("top", "Choir");
    fireEvent.click(screen.getByRole("button", { name: "Play" }));
    expect(screen.getByRole("button", { name: "Pause" })).toBeTruthy();
    runFrame(0);
    runFrame((60 / 214.5) * 12_000);
    expect(timeText()).toBe("1:00 / 3:34");
    // At 60 s track 11 is at the room's centre, at the ceiling.
    expect(at("top", "Lead Vox FX")).toEqual([150, 150]);
    expect(at("height", "Lead Vox FX")).toEqual([150, 8]);
    expect(at("top", "Choir")).toEqual(choir);
    expect(dot("top", "Choir")?.textContent).toBe("#13 Choir\n[0.00, -0.50, 0.40]");
  });

  it("draws an anomalous object in the warn style in both views, trail included, and keeps its true numbers", () => {
    render(() => <ObjectMap probe={admMaster().probe} />);
    for (const plane of ["top", "height"]) {
      expect(dot(plane, "Drone")?.classList.contains("anomaly")).toBe(true);
      expect(dot(plane, "Synth Pad")?.classList.contains("anomaly")).toBe(false);
      expect(document.querySelectorAll(`svg[data-plane="${plane}"] polyline.trail.anomaly`)).toHaveLength(1);
      expect(document.querySelectorAll(`svg[data-plane="${plane}"] polyline.trail`)).toHaveLength(3);
    }
    // x 1.3 lies outside the room: drawn on the right wall, told as it is.
    expect(at("top", "Drone")[0]).toBe(292);
    expect(dot("top", "Drone")?.textContent).toBe("#14 Drone\n[1.30, 0.00, 0.00]");
  });

  it("with a trajectory of duration 0 shows the controls, but Play does nothing", () => {
    const probe: QcProbe = { ...admMaster().probe, trajectory: { times: [0], object_track_indices: [11], positions: [0, 0, 0] } };
    render(() => <ObjectMap probe={probe} />);
    expect(timeText()).toBe("0:00 / 0:00");
    fireEvent.click(screen.getByRole("button", { name: "Play" }));
    expect(screen.getByRole("button", { name: "Play" })).toBeTruthy();
    expect(frames).toHaveLength(0);
  });

  it("moving the slider pauses; Play at the end starts again from 0", () => {
    render(() => <ObjectMap probe={admMaster().probe} />);
    fireEvent.click(screen.getByRole("button", { name: "Play" }));
    const slider = screen.getByRole("slider");
    fireEvent.input(slider, { target: { value: "214.5" } });
    expect(screen.getByRole("button", { name: "Play" })).toBeTruthy();
    expect(timeText()).toBe("3:34 / 3:34");
    fireEvent.click(screen.getByRole("button", { name: "Play" }));
    expect(timeText()).toBe("0:00 / 3:34");
  });

  it("without trajectory data has no controls and no trails, and an empty motion list no summary", () => {
    const probe: QcProbe = { ...admMaster().probe, trajectory: null, motion: [] };
    render(() => <ObjectMap probe={probe} />);
    expect(screen.queryByRole("button", { name: "Play" })).toBeNull();
    expect(document.querySelectorAll("polyline")).toHaveLength(0);
    expect(document.querySelector(".objmap-heading")?.textContent).toBe("Object positions · 4");
    expect(document.querySelector(".objmap-summary")).toBeNull();
  });
});
