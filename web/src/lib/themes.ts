// Colour themes of the page. Each sets the surfaces the stylesheet reads; the
// accent stays the profile's own.

export interface Theme {
  id: string;
  name: string;
  bg: string;
  sidebar: string;
  card: string;
  card2: string;
  field: string;
  border: string;
  borderStrong: string;
  text: string;
  textDim: string;
}

export const THEMES: readonly Theme[] = [
  {
    id: 'midnight',
    name: 'Midnight',
    bg: '#0e1218',
    sidebar: '#131922',
    card: '#18202b',
    card2: '#1d2633',
    field: '#10161e',
    border: '#263141',
    borderStrong: '#344258',
    text: '#e6edf3',
    textDim: '#8b98a5',
  },
  {
    id: 'graphite',
    name: 'Graphite',
    bg: '#141414',
    sidebar: '#1a1a1a',
    card: '#202020',
    card2: '#272727',
    field: '#161616',
    border: '#303030',
    borderStrong: '#404040',
    text: '#ececec',
    textDim: '#9a9a9a',
  },
  {
    id: 'abyss',
    name: 'Abyss',
    bg: '#070b14',
    sidebar: '#0b1120',
    card: '#10182b',
    card2: '#152038',
    field: '#080d18',
    border: '#1c2a45',
    borderStrong: '#283a5e',
    text: '#e3eaf5',
    textDim: '#8896ad',
  },
  {
    id: 'forest',
    name: 'Forest',
    bg: '#0c1310',
    sidebar: '#111a15',
    card: '#16221c',
    card2: '#1b2a22',
    field: '#0d1511',
    border: '#243529',
    borderStrong: '#314838',
    text: '#e4efe8',
    textDim: '#8fa397',
  },
  {
    id: 'contrast',
    name: 'High contrast',
    bg: '#000000',
    sidebar: '#0a0a0a',
    card: '#111111',
    card2: '#1a1a1a',
    field: '#000000',
    border: '#5a5a5a',
    borderStrong: '#8a8a8a',
    text: '#ffffff',
    textDim: '#c8c8c8',
  },
];

export function themeById(id: string): Theme {
  return THEMES.find((t) => t.id === id) ?? (THEMES[0] as Theme);
}

// The shades the page draws between a theme's surfaces: hovers, separators, the switch. The values
// are the default theme's (the stylesheet's own). Another theme puts each shade at the same depth
// between its own background and strong border (the light ones between its dim and full text),
// so its hovers take its own hue instead of the default theme's blue.
const SHADES = {
  '--hover': { value: '#243043', light: false },
  '--hover-nav': { value: '#1a2230', light: false },
  '--hover-row': { value: '#1b2431', light: false },
  '--hover-caption': { value: '#222c3a', light: false },
  '--line': { value: '#1f2835', light: false },
  '--line-faint': { value: '#1c2431', light: false },
  '--switch': { value: '#2a3443', light: false },
  '--switch-border': { value: '#3a475a', light: false },
  '--switch-hover': { value: '#324055', light: false },
  '--scrollbar': { value: '#2a3545', light: false },
  '--toast': { value: '#1f2937', light: false },
  '--caption-sep': { value: '#3b4757', light: false },
  '--dot-idle': { value: '#4a5668', light: false },
  '--knob': { value: '#c5ced8', light: true },
} as const;

const rgbOf = (hex: string) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)) as [number, number, number];
const luma = ([r, g, b]: readonly number[]) => 0.2126 * (r ?? 0) + 0.7152 * (g ?? 0) + 0.0722 * (b ?? 0);
const hexOf = (rgb: readonly number[]) =>
  '#' +
  rgb
    .map((c) =>
      Math.round(Math.min(255, Math.max(0, c)))
        .toString(16)
        .padStart(2, '0'),
    )
    .join('');

/** A shade of the default theme at the same depth between two of another theme's colours. */
function shadeFor(t: Theme, value: string, light: boolean): string {
  const base = THEMES[0] as Theme;
  if (t.id === base.id) return value;
  const [lo, hi] = light ? (['textDim', 'text'] as const) : (['bg', 'borderStrong'] as const);
  const from = rgbOf(base[lo]);
  const depth = (luma(rgbOf(value)) - luma(from)) / (luma(rgbOf(base[hi])) - luma(from));
  const a = rgbOf(t[lo]);
  const b = rgbOf(t[hi]);
  return hexOf(a.map((c, i) => c + depth * ((b[i] ?? 0) - c)));
}

/** CSS custom properties of a theme. */
export function themeVars(t: Theme): Record<string, string> {
  const shades = Object.fromEntries(Object.entries(SHADES).map(([k, s]) => [k, shadeFor(t, s.value, s.light)]));
  return {
    ...shades,
    '--bg': t.bg,
    '--sidebar': t.sidebar,
    '--card': t.card,
    '--card-2': t.card2,
    '--field': t.field,
    '--border': t.border,
    '--border-strong': t.borderStrong,
    '--text': t.text,
    '--text-dim': t.textDim,
  };
}

/** "#RRGGBB" as the three 0..1 fields of setCustomAccent. */
export function accentOfHex(hex: string): { r: string; g: string; b: string } | null {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex);
  if (!m) return null;
  const f = (h: string | undefined) => String(Math.round((parseInt(h ?? '0', 16) / 255) * 1000) / 1000);
  return { r: f(m[1]), g: f(m[2]), b: f(m[3]) };
}
