// The object map: the ADM objects of the shown master in a top view and a height view of the
// room, with their trails and a playback of their movement. Read-only; it calls no command.
import { createMemo, createSignal, For, onCleanup, Show, type JSX } from "solid-js";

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
  VIEW_SIZE,
  type Pass,
  type Point,
} from "./objectMap";
import { t } from "../../i18n/i18n";
import { formatValue } from "../../shared/format";
import type { ObjectInfo, QcProbe } from "../../wire";

type Plane = "top" | "height";

function project(point: Point, plane: Plane): [number, number] {
  return [projectX(point[0]), plane === "top" ? projectY(point[1]) : projectZ(point[2])];
}

function tooltip(object: ObjectInfo, point: Point): string {
  const coords = point.map((value) => formatValue(value, 2, "")).join(", ");
  return `#${object.track_index} ${object.name}\n[${coords}]`;
}

function Room(props: { plane: Plane; children: JSX.Element }) {
  const mid = VIEW_SIZE / 2;
  const labels = () => (props.plane === "top" ? (["objmap.front", "objmap.back"] as const) : (["objmap.ceiling", "objmap.floor"] as const));
  return (
    <svg
      class="objmap-view"
      viewBox={`0 0 ${VIEW_SIZE} ${VIEW_SIZE}`}
      role="img"
      aria-label={t(props.plane === "top" ? "objmap.top" : "objmap.height")}
      data-plane={props.plane}
    >
      <rect class="room" x="8" y="8" width="284" height="284" />
      <Show when={props.plane === "top"}>
        <line class="centre" x1={mid} y1="8" x2={mid} y2="292" />
      </Show>
      <line class="centre" x1="8" y1={mid} x2="292" y2={mid} />
      <text class="corner" x={mid} y="19" text-anchor="middle">
        {t(labels()[0])}
      </text>
      <text class="corner" x={mid} y="287" text-anchor="middle">
        {t(labels()[1])}
      </text>
      {props.children}
    </svg>
  );
}

export function ObjectMap(props: { probe: QcProbe }) {
  const [playhead, setPlayhead] = createSignal(0);
  const [playing, setPlaying] = createSignal(false);
  let pass: Pass | undefined;
  let frame: number | undefined;

  const trajectory = () => props.probe.trajectory;
  const indices = createMemo(() => trajectoryIndices(trajectory()));
  const duration = createMemo(() => trajectoryDuration(trajectory()));
  const anomalous = createMemo(() => new Set(props.probe.anomalies.map((anomaly) => anomaly.track_index)));
  const summary = createMemo(() => motionSummary(props.probe.motion));
  const positions = createMemo(() =>
    props.probe.objects.map((object) => positionAt(object, trajectory(), indices(), playhead())),
  );
  const trails = createMemo(() => props.probe.objects.map((object) => trail(trajectory(), indices(), object.track_index)));

  const onFrame = (nowMs: number) => {
    frame = undefined;
    if (!playing() || pass === undefined) return;
    if (!(duration() > 0)) {
      setPlaying(false);
      return;
    }
    const next = advance(pass, duration(), nowMs);
    pass = next.pass;
    setPlayhead(next.t);
    frame = requestAnimationFrame(onFrame);
  };

  const play = () => {
    if (playing()) return;
    const started = startPass(playhead(), duration(), performance.now());
    if (!started) return;
    pass = started;
    setPlayhead(started.headStart);
    setPlaying(true);
    frame = requestAnimationFrame(onFrame);
  };

  const pause = () => {
    setPlaying(false);
    if (frame !== undefined) cancelAnimationFrame(frame);
    frame = undefined;
  };

  onCleanup(pause);

  const summaryText = () => {
    const counts = summary();
    if (!counts) return "";
    return `${counts.static} ${t("objmap.static")} · ${counts.moving} ${t("objmap.moving")} · ${counts.withHeight} ${t("objmap.withHeight")}`;
  };

  const layer = (plane: Plane) => (
    <>
      <For each={props.probe.objects}>
        {(object, index) => (
          <Show when={(trails()[index()] ?? []).length > 0}>
            <polyline
              class="trail"
              classList={{ anomaly: anomalous().has(object.track_index) }}
              points={(trails()[index()] ?? []).map((point) => project(point, plane).join(",")).join(" ")}
            />
          </Show>
        )}
      </For>
      <For each={props.probe.objects}>
        {(object, index) => {
          const point = () => positions()[index()] ?? object.position;
          return (
            <circle
              class="dot"
              classList={{ anomaly: anomalous().has(object.track_index) }}
              r="5"
              cx={project(point(), plane)[0]}
              cy={project(point(), plane)[1]}
            >
              <title>{tooltip(object, point())}</title>
            </circle>
          );
        }}
      </For>
    </>
  );

  return (
    <section class="card objmap" data-zone="detail">
      <h3 class="section-title">
        <span class="objmap-heading">
          {t("objmap.title")} · {props.probe.objects.length}
        </span>
        <Show when={summary()}>
          <span class="objmap-summary">{summaryText()}</span>
        </Show>
      </h3>
      <Show when={trajectory()}>
        <div class="objmap-controls">
          <button type="button" class="ghost" onClick={() => (playing() ? pause() : play())}>
            {playing() ? t("objmap.pause") : t("objmap.play")}
          </button>
          <input
            type="range"
            min="0"
            max={duration()}
            step="any"
            value={playhead()}
            aria-label={t("objmap.title")}
            onInput={(event) => {
              pause();
              setPlayhead(Number(event.currentTarget.value));
            }}
          />
          <span class="objmap-time">
            {timeCode(playhead())} / {timeCode(duration())}
          </span>
        </div>
      </Show>
      <div class="objmap-views">
        <figure>
          <Room plane="top">{layer("top")}</Room>
          <figcaption>{t("objmap.top")}</figcaption>
        </figure>
        <figure>
          <Room plane="height">{layer("height")}</Room>
          <figcaption>{t("objmap.height")}</figcaption>
        </figure>
      </div>
    </section>
  );
}
