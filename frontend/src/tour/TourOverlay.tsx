// The tour on the page: a card that explains the current step, beside the element it is about,
// with that element cut out of a dimmed window, ringed and pointed at. The dimming, ring and hand
// never take clicks, so the page stays usable under them. Where the pieces go is `tourLayout`;
// this component finds the target, measures it and the card, and draws.
import { createEffect, createSignal, Index, Match, on, onCleanup, onMount, Show, Switch, untrack, type JSX } from "solid-js";

import {
  CARD_HEIGHT_GUESS,
  HAND_CYCLE_S,
  HAND_TRAVEL_PX,
  isEmptyBox,
  needsScroll,
  POLL_INTERVAL_MS,
  RING_CYCLE_S,
  roomAbove,
  tourLayout,
  type Rect,
  type TourLayout,
  type Viewport,
} from "./geometry";
import { tourProgress, type TourStep } from "./steps";
import type { TourController } from "./tour";
import { t } from "../i18n/i18n";
import { returnFocusFrom } from "../shared/focus";
import { fillPlaceholders } from "../shared/format";

export interface TourOverlayProps {
  tour: TourController;
  /** The settings dialog is in front: nothing is drawn, and Escape is the dialog's. */
  hidden: boolean;
  /** The control that starts the tour: it takes the focus when the tour closes with it. */
  opener?: () => HTMLElement | undefined;
  /** The served page, which takes no dropped file: steps say so where it matters. */
  served?: boolean;
}

interface Target {
  step: TourStep;
  box: Rect;
  viewport: Viewport;
}

const sameTarget = (a: Target | undefined, b: Target | undefined) =>
  a === b ||
  (a !== undefined &&
    b !== undefined &&
    a.step === b.step &&
    a.box.left === b.box.left &&
    a.box.top === b.box.top &&
    a.box.width === b.box.width &&
    a.box.height === b.box.height &&
    a.viewport.width === b.viewport.width &&
    a.viewport.height === b.viewport.height);

const px = (value: number) => `${value}px`;

const rectStyle = (rect: Rect): JSX.CSSProperties => ({
  left: px(rect.left),
  top: px(rect.top),
  width: px(rect.width),
  height: px(rect.height),
});

function Hand(props: { layout: TourLayout }) {
  return (
    <div
      class="tour-hand"
      aria-hidden="true"
      classList={{ down: props.layout.hand.pointing === "down" }}
      style={{ left: px(props.layout.hand.left), top: px(props.layout.hand.top) }}
    >
      <svg viewBox="0 0 22 25" width="34" height="36" aria-hidden="true">
        <path
          d="M9 16.5V3.75a1.75 1.75 0 0 1 3.5 0v6.75a1.75 1.75 0 0 1 3.5 0v1a1.75 1.75 0 0 1 3.5 0V16a7 7 0 0 1-7 7H11a6.5 6.5 0 0 1-5.2-2.6l-3.2-4.2a1.7 1.7 0 0 1 2.6-2.2z"
          fill="var(--elev)"
          stroke="var(--text)"
          stroke-width="1.4"
          stroke-linejoin="round"
        />
        <path d="M12.5 10.5V13M16 11.5V13.5" stroke="var(--text)" stroke-width="1.2" stroke-linecap="round" />
      </svg>
    </div>
  );
}

export function TourOverlay(props: TourOverlayProps) {
  const tour = () => props.tour;
  // The shell hands over one getter for the life of the page.
  const opener = untrack(() => props.opener);
  const [target, setTarget] = createSignal<Target | undefined>(undefined, { equals: sameTarget });
  const [cardHeight, setCardHeight] = createSignal(CARD_HEIGHT_GUESS);
  let card: HTMLDivElement | undefined;
  // The step whose element has been found once; it is scrolled into view at most that once.
  let foundFor: string | undefined;

  const isShown = () => tour().open() && !props.hidden;
  const busy = () => tour().facts().busy;

  const measureCard = () => {
    const height = card?.offsetHeight ?? 0;
    if (height > 0) setCardHeight(height);
  };

  const update = () => {
    const step = tour().current();
    if (!isShown() || step?.selector === undefined) {
      setTarget(undefined);
      return;
    }
    const element = document.querySelector(step.selector);
    if (!element) {
      setTarget(undefined);
      return;
    }
    const viewport = { width: window.innerWidth, height: window.innerHeight };
    let box: Rect = element.getBoundingClientRect();
    if (isEmptyBox(box)) {
      setTarget(undefined);
      return;
    }
    if (foundFor !== step.id) {
      foundFor = step.id;
      // A card that stands above its target needs the room there: the target goes to the middle.
      if (needsScroll(box, viewport, step.cardAbove ? roomAbove(cardHeight()) : 0)) {
        element.scrollIntoView({ behavior: "smooth", block: "center" });
        box = element.getBoundingClientRect();
      }
    }
    setTarget({ step, box: { left: box.left, top: box.top, width: box.width, height: box.height }, viewport });
    measureCard();
  };

  createEffect(
    on([() => tour().current()?.id, isShown, () => tour().state().done], ([id]) => {
      if (id !== foundFor) foundFor = undefined;
      update();
    }),
  );

  onMount(() => {
    const timer = window.setInterval(update, POLL_INTERVAL_MS);
    const onKey = (event: KeyboardEvent) => {
      // Escape belongs to the settings dialog while it is in front.
      if (event.key !== "Escape" || event.defaultPrevented || !tour().open() || props.hidden) return;
      tour().skip();
    };
    window.addEventListener("resize", update);
    document.addEventListener("scroll", update, { capture: true, passive: true });
    document.addEventListener("keydown", onKey);
    onCleanup(() => {
      window.clearInterval(timer);
      window.removeEventListener("resize", update);
      document.removeEventListener("scroll", update, { capture: true });
      document.removeEventListener("keydown", onKey);
    });
  });

  let layer: HTMLDivElement | undefined;
  // The cards are not modal: the tour never takes the focus from the page. But a keyboard user
  // who moves on from a card's button stays with the tour: when the next card is drawn anew,
  // the focus goes to its primary button, or to the card itself when it has none.
  const next = () => {
    const hadFocus = layer?.contains(document.activeElement) === true;
    tour().next();
    if (!hadFocus) return;
    requestAnimationFrame(() => {
      if (!layer || layer.contains(document.activeElement)) return;
      (layer.querySelector<HTMLElement>(".tour-primary") ?? layer.querySelector<HTMLElement>(".tour-card"))?.focus();
    });
  };

  const anchored = () => {
    const found = target();
    return found && { step: found.step, layout: tourLayout(found.box, found.viewport, cardHeight(), found.step.cardAbove) };
  };

  // The card's own height decides where it goes above a low target; measure it once drawn.
  createEffect(on([anchored, () => tour().current()?.id, busy], () => measureCard()));

  const Card = (cardProps: { step: TourStep; style?: JSX.CSSProperties; centred?: boolean }) => {
    const steps = () => tour().steps();
    const isLast = () => tour().state().step === steps().length - 1;
    return (
      <div
        ref={card}
        class="tour-card"
        classList={{ centred: cardProps.centred === true }}
        style={cardProps.style}
        role="dialog"
        aria-modal="false"
        aria-labelledby="tour-card-title"
        tabindex="-1"
      >
        <div class="tour-progress">{fillPlaceholders(t("tour.progress"), tourProgress(cardProps.step))}</div>
        <Show
          when={!busy()}
          fallback={
            <p id="tour-card-title" class="tour-body">
              {t("tour.analysing")}
            </p>
          }
        >
          <h3 id="tour-card-title">{t(cardProps.step.titleKey)}</h3>
          <p class="tour-body">{t((props.served && cardProps.step.servedBodyKey) || cardProps.step.bodyKey)}</p>
        </Show>
        <div class="tour-actions">
          <button type="button" class="tour-skip" onClick={() => tour().skip()}>
            {t("tour.skip")}
          </button>
          <Show when={cardProps.step.kind !== "action" && !busy()}>
            <button type="button" class="tour-primary" onClick={next}>
              {t(isLast() ? "tour.finish" : "tour.gotIt")}
            </button>
          </Show>
        </div>
      </div>
    );
  };

  return (
    <Show when={isShown()}>
      <div
        ref={(element) => {
          layer = element;
          // Escape, the skip link or Close takes the card with the focus in it: the focus goes back.
          onCleanup(returnFocusFrom(element, () => opener?.()));
        }}
        class="tour-layer"
        style={{
          "--tour-ring-cycle": `${RING_CYCLE_S}s`,
          "--tour-hand-cycle": `${HAND_CYCLE_S}s`,
          "--tour-hand-travel": px(HAND_TRAVEL_PX),
        }}
      >
        <Switch>
          <Match when={tour().state().done}>
            <div class="tour-card centred" role="dialog" aria-modal="false" aria-labelledby="tour-done-title" tabindex="-1">
              <h3 id="tour-done-title">{t("tour.doneTitle")}</h3>
              <p class="tour-body">{t("tour.doneBody")}</p>
              <div class="tour-actions end">
                <button type="button" class="tour-primary" onClick={() => tour().skip()}>
                  {t("tour.close")}
                </button>
              </div>
            </div>
          </Match>
          <Match when={tour().current()?.kind === "center" && tour().current()}>
            {(step) => <Card step={step()} centred />}
          </Match>
          <Match when={anchored()}>
            {(shown) => (
              <>
                <Show when={!busy()}>
                  <Index each={shown().layout.dimming}>
                    {(rect) => <div class="tour-dim" aria-hidden="true" style={rectStyle(rect())} />}
                  </Index>
                  <div class="tour-ring" aria-hidden="true" style={rectStyle(shown().layout.hole)} />
                  <Hand layout={shown().layout} />
                </Show>
                <Card
                  step={shown().step}
                  style={{ left: px(shown().layout.card.left), top: px(shown().layout.card.top) }}
                />
              </>
            )}
          </Match>
        </Switch>
      </div>
    </Show>
  );
}
