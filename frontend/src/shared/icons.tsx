// Line icons of the header and the tab bar; they follow the text colour.
import type { JSX } from "solid-js";

/** An outline icon: 18 px on a 24-unit grid with 1.8-unit strokes unless the caller says otherwise. */
export function Icon(props: {
  children: JSX.Element;
  size?: number;
  grid?: number;
  strokeWidth?: number;
  class?: string;
}) {
  return (
    <svg
      class={props.class ?? "icon"}
      width={props.size ?? 18}
      height={props.size ?? 18}
      viewBox={`0 0 ${props.grid ?? 24} ${props.grid ?? 24}`}
      fill="none"
      stroke="currentColor"
      stroke-width={props.strokeWidth ?? 1.8}
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      {props.children}
    </svg>
  );
}

export const icons = {
  qc: () => (
    <Icon>
      <path d="M4 5h16v14H4z" />
      <path d="M8 12l3 3 5-6" />
    </Icon>
  ),
  encode: () => (
    <Icon>
      <path d="M3 12h2l2-6 3 12 3-9 2 5 2-2h4" />
    </Icon>
  ),
  ship: () => (
    <Icon>
      <path d="M3 8l9-4 9 4v8l-9 4-9-4z" />
      <path d="M3 8l9 4 9-4M12 12v8" />
    </Icon>
  ),
  stereo: () => (
    <Icon>
      <path d="M4 6h5v12H4zM15 6h5v12h-5z" />
      <path d="M6.5 14.5v.01M17.5 14.5v.01" />
    </Icon>
  ),
  album: () => (
    <Icon>
      <path d="M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18z" />
      <path d="M12 10a2 2 0 1 0 0 4 2 2 0 0 0 0-4z" />
    </Icon>
  ),
  series: () => (
    <Icon>
      <path d="M4 5h16M4 10h16M4 15h10M4 20h7" />
    </Icon>
  ),
  me: () => (
    <Icon>
      <path d="M4 5h12v9H9l-4 3v-3H4z" />
      <path d="M16 9h4v8h-1v3l-3-3h-4" />
    </Icon>
  ),
  export: () => (
    <Icon>
      <path d="M12 15V4M8 8l4-4 4 4" />
      <path d="M4 14v5h16v-5" />
    </Icon>
  ),
  help: () => (
    <Icon>
      <path d="M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18z" />
      <path d="M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .8-1 1.5v.7M12 17v.01" />
    </Icon>
  ),
  settings: () => (
    <Icon>
      <path d="M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6z" />
      <path d="M19 12a7 7 0 0 0-.1-1.2l2-1.6-2-3.4-2.4 1a7 7 0 0 0-2-1.2L14 3h-4l-.5 2.6a7 7 0 0 0-2 1.2l-2.4-1-2 3.4 2 1.6a7 7 0 0 0 0 2.4l-2 1.6 2 3.4 2.4-1a7 7 0 0 0 2 1.2L10 21h4l.5-2.6a7 7 0 0 0 2-1.2l2.4 1 2-3.4-2-1.6c.1-.4.1-.8.1-1.2z" />
    </Icon>
  ),
  sun: () => (
    <Icon>
      <path d="M12 8a4 4 0 1 0 0 8 4 4 0 0 0 0-8z" />
      <path d="M12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4" />
    </Icon>
  ),
  moon: () => (
    <Icon>
      <path d="M20 14.5A8 8 0 0 1 9.5 4a8 8 0 1 0 10.5 10.5z" />
    </Icon>
  ),
  close: () => (
    <Icon size={14}>
      <path d="M6 6l12 12M18 6L6 18" />
    </Icon>
  ),
  tray: () => (
    <Icon size={30}>
      <path d="M12 4v10M8 10l4 4 4-4" />
      <path d="M4 14l2-7h2M20 14l-2-7h-2M4 14v5h16v-5h-5a3 3 0 0 1-6 0z" />
    </Icon>
  ),
  folder: () => (
    <Icon size={16}>
      <path d="M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2h8.5A1.5 1.5 0 0 1 21 8.5v9a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 17.5z" />
    </Icon>
  ),
  file: () => (
    <Icon size={16}>
      <path d="M6 3h8l4 4v14H6z" />
      <path d="M14 3v4h4" />
    </Icon>
  ),
  up: () => (
    <Icon size={16}>
      <path d="M12 19V5M6 11l6-6 6 6" />
    </Icon>
  ),
  home: () => (
    <Icon size={16}>
      <path d="M4 11l8-7 8 7M6 9.5V20h12V9.5" />
    </Icon>
  ),
};

export type IconName = keyof typeof icons;
