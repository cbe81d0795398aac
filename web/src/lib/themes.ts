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

/** CSS custom properties of a theme. */
export function themeVars(t: Theme): Record<string, string> {
  return {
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
