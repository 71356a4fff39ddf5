// The glyphs of the UI layer: outlined drawings on a 24 × 24 grid in the current text colour.

import type { JSX } from 'preact';

export type IconName =
  | 'messages-square'
  | 'chevron-left'
  | 'x'
  | 'chevron-up'
  | 'chevron-down'
  | 'search'
  | 'settings'
  | 'message-circle-plus'
  | 'pin'
  | 'bell-off'
  | 'circle-play'
  | 'heart';

// Eight teeth around the gear's rim, each a short radial stroke.
const GEAR_TEETH = Array.from({ length: 8 }, (_, i) => {
  const angle = (i * Math.PI) / 4;
  const at = (r: number) => `${(12 + r * Math.cos(angle)).toFixed(2)} ${(12 + r * Math.sin(angle)).toFixed(2)}`;
  return `M${at(7)}L${at(10)}`;
}).join('');

const GLYPHS: Record<IconName, JSX.Element> = {
  'messages-square': (
    <>
      <path d="M15 4H4a1.5 1.5 0 0 0-1.5 1.5v10l3-3H15a1.5 1.5 0 0 0 1.5-1.5v-5.5A1.5 1.5 0 0 0 15 4z" />
      <path d="M19 9h1a1.5 1.5 0 0 1 1.5 1.5V21l-3-3H10a1.5 1.5 0 0 1-1.5-1.5V16" />
    </>
  ),
  'chevron-left': <path d="M15 5.5 8.5 12l6.5 6.5" />,
  x: <path d="M18 6 6 18M6 6l12 12" />,
  'chevron-up': <path d="M5.5 15 12 8.5l6.5 6.5" />,
  'chevron-down': <path d="M5.5 9 12 15.5 18.5 9" />,
  search: (
    <>
      <circle cx="10.5" cy="10.5" r="6.5" />
      <path d="m20.5 20.5-5.4-5.4" />
    </>
  ),
  settings: (
    <>
      <circle cx="12" cy="12" r="3" />
      <circle cx="12" cy="12" r="7" />
      <path d={GEAR_TEETH} />
    </>
  ),
  'message-circle-plus': (
    <>
      <path d="M20.5 12a8.5 8.5 0 0 1-12.3 7.6L3 21l1.4-5.2A8.5 8.5 0 1 1 20.5 12z" />
      <path d="M8.5 12h7M12 8.5v7" />
    </>
  ),
  pin: (
    <>
      <path d="M9 3h6M10 3v5.5l-3 3.5v2.5h10V12l-3-3.5V3" />
      <path d="M12 14.5V21" />
    </>
  ),
  'bell-off': (
    <>
      <path d="M6 9a6 6 0 0 1 10-4.5M18 11.5c.4 4.3 2.5 5.5 2.5 5.5H8.5M5.9 10.8C5.6 15.5 3.5 17 3.5 17h2" />
      <path d="M10.2 20.5a2 2 0 0 0 3.6 0" />
      <path d="m3 3 18 18" />
    </>
  ),
  'circle-play': (
    <>
      <circle cx="12" cy="12" r="9.5" />
      <path d="M10 8.2v7.6l6-3.8z" />
    </>
  ),
  heart: <path d="M12 20 4.3 12.4a4.8 4.8 0 0 1 6.8-6.8l.9.9.9-.9a4.8 4.8 0 0 1 6.8 6.8z" />,
};

export const ICON_NAMES = Object.keys(GLYPHS) as IconName[];

export interface IconProps {
  name: IconName;
  /** Pixels, square. */
  size?: number;
  filled?: boolean;
  className?: string;
}

export interface GlyphFrameProps {
  size?: number;
  filled?: boolean;
  className?: string;
  children: JSX.Element;
  [data: `data-${string}`]: string;
}

/** The outlined 24 × 24 frame every glyph is drawn in, also used for a component's own glyph. */
export function GlyphFrame({ size = 20, filled = false, className, children, ...data }: GlyphFrameProps) {
  return (
    <svg
      class={className ? `lm-glyph ${className}` : 'lm-glyph'}
      {...data}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill={filled ? 'currentColor' : 'none'}
      stroke="currentColor"
      stroke-width={2}
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

export function Icon({ name, size, filled, className }: IconProps) {
  return (
    <GlyphFrame data-icon={name} size={size} filled={filled} className={className}>
      {GLYPHS[name]}
    </GlyphFrame>
  );
}
