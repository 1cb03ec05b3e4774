import { describe, expect, it } from "vitest";

import { isEmptyBox, needsScroll, roomAbove, tourLayout, type Rect, type TourLayout } from "./geometry";

const WINDOW = { width: 880, height: 780 };
const box = (left: number, top: number, width: number, height: number): Rect => ({ left, top, width, height });

describe("tourLayout", () => {
  it.each<{
    name: string;
    target: Rect;
    viewport?: typeof WINDOW;
    cardHeight?: number;
    cardAbove?: boolean;
    expected: Partial<TourLayout>;
  }>([
    {
      name: "a high target: card 46 px below the hole, hand pointing up under it",
      target: box(100, 60, 200, 40),
      expected: {
        hole: box(92, 52, 216, 56),
        low: false,
        card: { left: 20, top: 154 },
        hand: { left: 183, top: 110, pointing: "up" },
      },
    },
    {
      name: "a low target: card above the hole by 46 px, its height and 12 px; hand pointing down",
      target: box(300, 600, 200, 40),
      expected: {
        hole: box(292, 592, 216, 56),
        low: true,
        card: { left: 220, top: 384 },
        hand: { left: 383, top: 550, pointing: "down" },
      },
    },
    {
      name: "the measured card height moves a card above a low target",
      target: box(300, 600, 200, 40),
      cardHeight: 220,
      expected: { card: { left: 220, top: 314 } },
    },
    {
      name: "a target at the right edge: hole clipped, card held 12 px inside",
      target: box(840, 10, 60, 20),
      expected: {
        hole: box(832, 2, 48, 36),
        card: { left: 508, top: 84 },
        hand: { left: 839, top: 40, pointing: "up" },
      },
    },
    {
      name: "a target at the left edge: card held 12 px from the left",
      target: box(0, 200, 40, 30),
      expected: { hole: box(0, 192, 48, 46), card: { left: 12, top: 284 } },
    },
    {
      name: "a tall card above a low target is held at the top margin",
      target: box(300, 420, 200, 40),
      cardHeight: 500,
      expected: { low: true, card: { left: 220, top: 12 } },
    },
    {
      name: "a card below a tall target is held 12 px above the window's end",
      target: box(300, 50, 200, 600),
      expected: { low: false, card: { left: 220, top: 618 }, hand: { left: 383, top: 660, pointing: "up" } },
    },
    {
      name: "a window narrower and lower than the card: both at the 12 px margin",
      target: box(20, 20, 40, 20),
      viewport: { width: 300, height: 120 },
      expected: { card: { left: 12, top: 12 }, hand: { left: 23, top: 50, pointing: "up" } },
    },
    {
      name: "a step whose card stands above: above a high target too, the hand pointing down at it",
      target: box(100, 400, 680, 30),
      cardAbove: true,
      expected: { low: true, card: { left: 260, top: 184 }, hand: { left: 423, top: 350, pointing: "down" } },
    },
    {
      name: "a target as tall as the window: the hand stays inside it",
      target: box(100, 0, 200, 780),
      expected: { hole: box(92, 0, 216, 780), low: false, hand: { left: 183, top: 734, pointing: "up" } },
    },
  ])("$name", ({ target, viewport, cardHeight, cardAbove, expected }) => {
    expect(tourLayout(target, viewport ?? WINDOW, cardHeight ?? 150, cardAbove)).toMatchObject(expected);
  });

  it("dims the window around the hole with four rectangles", () => {
    expect(tourLayout(box(100, 60, 200, 40), WINDOW, 150).dimming).toEqual([
      box(0, 0, 880, 52),
      box(0, 108, 880, 672),
      box(0, 52, 92, 56),
      box(308, 52, 572, 56),
    ]);
  });
});

describe("target boxes", () => {
  it.each([
    { name: "inside the window", target: box(10, 100, 50, 50), scroll: false, empty: false },
    { name: "partly above", target: box(10, -20, 50, 50), scroll: true, empty: false },
    { name: "partly below", target: box(10, 760, 50, 50), scroll: true, empty: false },
    { name: "on a hidden tab", target: box(0, 0, 0, 0), scroll: false, empty: true },
    { name: "without height", target: box(10, 10, 50, 0), scroll: false, empty: true },
  ])("$name", ({ target, scroll, empty }) => {
    expect(needsScroll(target, WINDOW)).toBe(scroll);
    expect(isEmptyBox(target)).toBe(empty);
  });

  it("a card that stands above its target needs the room for it there", () => {
    // 8 px of hole, 46 px for the hand, the card and 12 px on each side of it.
    expect(roomAbove(150)).toBe(228);
    expect(needsScroll(box(10, 227, 50, 50), WINDOW, roomAbove(150))).toBe(true);
    expect(needsScroll(box(10, 228, 50, 50), WINDOW, roomAbove(150))).toBe(false);
  });
});
