// Runs and time clicking as the page counts them from the state messages.

import { beforeEach, describe, expect, it } from 'vitest';
import { defaultState } from '../../src/lib/defaults';
import type { StateMessage } from '../../src/lib/protocol';
import { noteState, resetStatsKeeper, sample, stats } from '../../src/lib/stats_keeper.svelte';

const T0 = new Date(2026, 11, 16, 12).getTime();

/** One state message at `ms` after T0. */
function message(ms: number, over: { running?: boolean; totalClicks?: number; cps?: number; track?: boolean }) {
  const s: StateMessage = {
    ...defaultState(),
    running: over.running ?? true,
    totalClicks: over.totalClicks ?? 0,
    cps: over.cps ?? 0,
  };
  s.config = { ...s.config, trackStatistics: over.track ?? true };
  noteState(s, new Date(T0 + ms));
  return s;
}

describe('runs', () => {
  beforeEach(() => resetStatsKeeper());

  it('count a run whose counting was switched on while it clicked, and give its clicks per run', () => {
    message(0, { running: false, track: false });
    message(100, { running: true, totalClicks: 0, track: false });
    message(200, { totalClicks: 50, track: false });
    message(300, { totalClicks: 80 });
    message(400, { totalClicks: 111 });
    expect(stats.long.sessions).toBe(1);
    expect(stats.long.peakSession).toBe(61);
    expect(stats.long.sessionClicksAccum / stats.long.sessions).toBe(61);
  });

  it('leave out a run of the clicker that never clicked', () => {
    message(0, { running: false });
    message(100, { running: true });
    message(5000, { running: true });
    message(5100, { running: false });
    expect(stats.long.sessions).toBe(0);
    message(6000, { running: true });
    message(6100, { totalClicks: 3 });
    message(6200, { running: false, totalClicks: 3 });
    expect(stats.long.sessions).toBe(1);
  });
});

describe('time clicking', () => {
  beforeEach(() => resetStatsKeeper());

  /**
   * A clicker on from T0, clicking at `cps` during each of `stretches` ([from, to] in ms), with
   * the state message every `every` ms (its rate the clicks of the last second, as the program
   * sends it) and the page's once-a-second sample in between, from a few seconds before until
   * `until`.
   */
  function session(stretches: [number, number][], cps: number, every: number, until: number, track = true) {
    const clicks: number[] = [];
    for (const [from, to] of stretches) for (let t = from; t <= to; t += 1000 / cps) clicks.push(t);
    message(-5000, { running: true, track });
    for (let t = -5000 + every; t <= until; t += every) {
      const total = clicks.filter((c) => c <= t).length;
      const rate = clicks.filter((c) => c <= t && c > t - 1000).length;
      const s = message(t, { totalClicks: total, cps: rate, track });
      if (((t % 1000) + 1000) % 1000 === 500) sample(s, T0 + t);
    }
  }

  const cases = [
    { what: 'in front, a message every 50 ms', every: 50 },
    { what: 'behind other windows, a message every 500 ms', every: 500 },
  ];
  for (const c of cases) {
    it(`is the time clicks came, not the seconds the rate stayed above zero (${c.what})`, () => {
      session([[100, 3100]], 10, c.every, 8000);
      expect(stats.long.totalActiveSeconds).toBe(3);
    });
  }

  it('leaves out a pause longer than two seconds, and time while counting is off', () => {
    session(
      [
        [100, 2100],
        [10_000, 12_000],
      ],
      20,
      100,
      15_000,
    );
    expect(stats.long.totalActiveSeconds).toBe(4);
    resetStatsKeeper();
    session([[100, 5100]], 20, 100, 8000, false);
    expect(stats.long.totalActiveSeconds).toBe(0);
  });
});
