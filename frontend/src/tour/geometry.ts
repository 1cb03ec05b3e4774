// Where the tour's pieces go, as a pure function of the target's box, the window's size and the
// card's height: the hole around the target, the card above or below it, the pointing hand, and
// the four dimming rectangles around the hole. Also the overlay's timings.

/** How often the overlay looks for its target again (it also looks on resize and scroll). */
export const POLL_INTERVAL_MS = 300;
/** One breath of the ring around the target. */
export const RING_CYCLE_S = 1.8;
/** One bounce of the pointing hand, and how far it travels. */
export const HAND_CYCLE_S = 1.1;
export const HAND_TRAVEL_PX = 8;

export const CARD_WIDTH = 360;
/** The card's height until it has been measured. */
export const CARD_HEIGHT_GUESS = 150;
const HOLE_PADDING = 8;
const MARGIN = 12;
/** The room between the hole and the card, where the hand sits. */
const HAND_GAP = 46;
const HAND_HALF_WIDTH = 17;
const HAND_HEIGHT = 46;

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Viewport {
  width: number;
  height: number;
}

export interface TourLayout {
  hole: Rect;
  /** The hole's middle lies below the window's, or the step wants its card above: the card goes above it, the hand points down. */
  low: boolean;
  card: { left: number; top: number };
  hand: { left: number; top: number; pointing: "up" | "down" };
  /** Above, below, left of and right of the hole. */
  dimming: [Rect, Rect, Rect, Rect];
}

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), Math.max(low, high));

/** A box with no area: an element on a hidden tab, or not laid out. */
export function isEmptyBox(box: Rect): boolean {
  return !(box.width > 0 && box.height > 0);
}

/** The room a card of `cardHeight` takes above its target: the hole's padding, the hand's gap, the card and both margins. */
export function roomAbove(cardHeight: number): number {
  return HOLE_PADDING + HAND_GAP + cardHeight + 2 * MARGIN;
}

/** The target lies partly above or below the window, or has less than `above` pixels over it. */
export function needsScroll(box: Rect, viewport: Viewport, above = 0): boolean {
  return box.top < Math.max(above, 0) || box.top + box.height > viewport.height;
}

/**
 * `cardAbove`: what the target's step explains goes on under it, so the card stands above it
 * wherever the target lies.
 */
export function tourLayout(target: Rect, viewport: Viewport, cardHeight: number, cardAbove = false): TourLayout {
  const { width, height } = viewport;
  const left = clamp(target.left - HOLE_PADDING, 0, width);
  const top = clamp(target.top - HOLE_PADDING, 0, height);
  const right = clamp(target.left + target.width + HOLE_PADDING, left, width);
  const bottom = clamp(target.top + target.height + HOLE_PADDING, top, height);
  const hole: Rect = { left, top, width: right - left, height: bottom - top };
  const centreX = left + hole.width / 2;
  const low = cardAbove || top + hole.height / 2 > height / 2;

  const cardTop = low ? top - HAND_GAP - cardHeight - MARGIN : bottom + HAND_GAP;
  const card = {
    left: clamp(centreX - CARD_WIDTH / 2, MARGIN, width - CARD_WIDTH - MARGIN),
    top: clamp(cardTop, MARGIN, height - cardHeight - MARGIN),
  };
  const hand = {
    left: centreX - HAND_HALF_WIDTH,
    top: clamp(low ? top - HAND_GAP + 4 : bottom + 2, 2, height - HAND_HEIGHT),
    pointing: low ? ("down" as const) : ("up" as const),
  };
  const dimming: [Rect, Rect, Rect, Rect] = [
    { left: 0, top: 0, width, height: top },
    { left: 0, top: bottom, width, height: height - bottom },
    { left: 0, top, width: left, height: hole.height },
    { left: right, top, width: width - right, height: hole.height },
  ];
  return { hole, low, card, hand, dimming };
}
