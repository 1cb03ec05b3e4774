// Small components shared by the shell and the screens.
import { For } from "solid-js";

import { verdictText } from "./verdict";
import type { Status } from "../wire";

export function VerdictLabel(props: { status: Status; large?: boolean }) {
  return (
    <span class={`pill ${props.status.toLowerCase()}`} classList={{ large: props.large === true }}>
      {verdictText(props.status, props.large === true)}
    </span>
  );
}

/** Eight bars that rise and fall in turn while something runs. */
export function BusyPulse() {
  return (
    <span class="busy-pulse" aria-hidden="true">
      <For each={[0, 1, 2, 3, 4, 5, 6, 7]}>
        {(index) => <span style={{ "animation-delay": `${(index * 0.08).toFixed(2)}s` }} />}
      </For>
    </span>
  );
}

export function BrandLockup(props: { subtitle?: string; compact?: boolean; height?: number }) {
  const height = () => props.height ?? (props.compact ? 24 : 28);
  return (
    <span class="brand-lockup" role="img" aria-label="QUELT QC" style={{ height: `${height()}px` }}>
      <svg class="brand-mark" viewBox="0 0 28 28" width={height()} height={height()} aria-hidden="true">
        <rect x="2" y="2" width="24" height="24" rx="6" fill="var(--accent-fill)" />
        <path d="M8 8h12v12H8z" fill="none" stroke="var(--accent-ink)" stroke-width="2.4" />
        <path d="M16 16l5 5" stroke="var(--accent-ink)" stroke-width="2.4" />
      </svg>
      <span class="brand-words" aria-hidden="true">
        <span class="brand-name">
          QUELT <span class="brand-edition">QC</span>
        </span>
        {props.subtitle !== undefined && !props.compact && <span class="brand-sub">{props.subtitle}</span>}
      </span>
    </span>
  );
}
