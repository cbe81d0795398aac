import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { THEMES, themeById, themeVars } from '../../src/lib/themes';

const rgb = (hex: string) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
const SHADE_KEYS = ['--hover', '--hover-nav', '--hover-row', '--hover-caption', '--line', '--switch', '--knob'];

describe('theme shades', () => {
  it('the default theme sets what the stylesheet starts with', () => {
    const css = readFileSync(new URL('../../src/app.css', import.meta.url), 'utf8');
    const root = /:root\s*{([^}]*)}/.exec(css)?.[1] ?? '';
    const declared = Object.fromEntries([...root.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2]]));
    for (const [key, value] of Object.entries(themeVars(themeById('midnight')))) {
      expect(declared[key], key).toBe(value);
    }
  });

  // Hovers and separators used to stay the default theme's blue in every theme.
  it.each([
    ['graphite', (c: number[]) => Math.max(...c) - Math.min(...c) <= 1],
    ['contrast', (c: number[]) => Math.max(...c) - Math.min(...c) <= 1],
    ['forest', (c: number[]) => (c[1] ?? 0) > (c[0] ?? 0) && (c[1] ?? 0) > (c[2] ?? 0)],
  ])('%s draws its shades in its own hue', (id, ownHue) => {
    const vars = themeVars(themeById(id));
    for (const key of SHADE_KEYS) expect(ownHue(rgb(vars[key] ?? '')), `${key} ${vars[key]}`).toBe(true);
  });

  it('a hover sits between the theme background and its strong border', () => {
    for (const t of THEMES) {
      const vars = themeVars(t);
      const y = (hex: string) => rgb(hex).reduce((a, b) => a + b, 0);
      const hover = y(vars['--hover'] ?? '');
      expect(hover, t.id).toBeGreaterThan(y(t.bg));
      expect(hover, t.id).toBeLessThan(y(t.borderStrong));
    }
  });
});
