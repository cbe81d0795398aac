import { describe, expect, it } from 'vitest';
import { EDGE, GAP, placePopup } from '../../src/lib/popup';

describe('pop-up placement', () => {
  const view = { width: 800, height: 500 };
  const size = { width: 200, height: 180 };

  it('opens below its control, from its left edge, where there is room', () => {
    expect(placePopup({ left: 100, top: 50, width: 120, height: 28 }, size, view)).toEqual({
      left: 100,
      top: 50 + 28 + GAP,
      maxHeight: 500 - EDGE - (50 + 28 + GAP),
      up: false,
    });
  });

  it('flips up near the bottom and left near the right edge, and stays inside the window', () => {
    const at = placePopup({ left: 700, top: 440, width: 90, height: 28 }, size, view);
    expect(at.up).toBe(true);
    expect(at.top).toBe(440 - GAP - 180);
    expect(at.left).toBe(700 + 90 - 200);
    expect(at.left + size.width).toBeLessThanOrEqual(view.width - EDGE);
  });

  it('squeezes into the larger side when neither has room, and never leaves the window', () => {
    const tall = { width: 900, height: 600 };
    for (const top of [0, 100, 236, 400, 472]) {
      const at = placePopup({ left: 10, top, width: 50, height: 28 }, tall, view);
      const height = Math.min(tall.height, at.maxHeight);
      expect(at.top).toBeGreaterThanOrEqual(EDGE - 0.001);
      expect(at.top + height).toBeLessThanOrEqual(view.height - EDGE + 0.001);
      expect(at.left).toBe(EDGE);
    }
  });
});
