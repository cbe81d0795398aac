import { describe, expect, it } from 'vitest';
import {
  DAYS_KEPT,
  addClicks,
  emptyStats,
  lastDays,
  latencyAxis,
  outputsCsv,
  readStats,
  rollTo,
  statsFields,
} from '../../src/lib/stats';

const day = (y: number, m: number, d: number, h = 12) => new Date(y, m - 1, d, h);

describe('long-term statistics', () => {
  it('moves today to yesterday on the next day, and forgets it after a gap', () => {
    const s = emptyStats(day(2026, 12, 14));
    addClicks(s, 40, 40, day(2026, 12, 14));
    rollTo(s, day(2026, 12, 15));
    expect([s.todayClicks, s.yesterdayClicks, s.todayDate]).toEqual([0, 40, '2026-12-15']);
    addClicks(s, 5, 5, day(2026, 12, 15));
    rollTo(s, day(2026, 12, 17));
    expect([s.todayClicks, s.yesterdayClicks]).toEqual([0, 0]);
  });

  it('closes a week into last week on Monday, and counts days Monday first', () => {
    const s = emptyStats(day(2026, 12, 14)); // a Monday
    addClicks(s, 3, 3, day(2026, 12, 14));
    addClicks(s, 4, 7, day(2026, 12, 20)); // Sunday
    expect(s.week).toEqual([3, 0, 0, 0, 0, 0, 4]);
    expect(s.weekStart).toBe('2026-12-14');
    rollTo(s, day(2026, 12, 21));
    expect([s.lastWeekTotal, s.weekStart, s.week.join(',')]).toEqual([7, '2026-12-21', '0,0,0,0,0,0,0']);
    rollTo(s, day(2027, 1, 5));
    expect(s.lastWeekTotal).toBe(0);
  });

  it('writes the twelve fields in the file forms and reads them back', () => {
    const now = day(2026, 12, 16);
    const s = emptyStats(now);
    s.sessions = 2;
    addClicks(s, 10, 10, now);
    addClicks(s, 2, 12, now);
    s.byDate['2026-12-01'] = 9;
    s.totalActiveSeconds = 75;
    const f = statsFields(s);
    expect(Object.keys(f)).toHaveLength(12);
    expect(f).toMatchObject({
      allTimeClicks: '12',
      todayClicks: '12',
      todayDate: '2026-12-16',
      week: '0,0,12,0,0,0,0',
      weekStart: '2026-12-14',
      peakSession: '12',
      byDate: '2026-12-01=9;2026-12-16=12',
    });
    // What the program writes into stats.json and posts back in statsData.
    const file = JSON.parse(
      `{"allTimeClicks":${f.allTimeClicks},"todayClicks":${f.todayClicks},"yesterdayClicks":${f.yesterdayClicks},"todayDate":"${f.todayDate}","week":"${f.week}","weekStart":"${f.weekStart}","sessions":${f.sessions},"sessionClicksAccum":${f.sessionClicksAccum},"lastWeekTotal":${f.lastWeekTotal},"peakSession":${f.peakSession},"totalActiveSeconds":${f.totalActiveSeconds},"byDate":"${f.byDate}"}`,
    );
    expect(readStats(file, now)).toEqual(s);
  });

  it('keeps the newest days, whether a day is counted or read from the file', () => {
    const first = day(2026, 1, 1);
    const s = emptyStats(first);
    for (let i = 0; i < DAYS_KEPT + 3; i++) addClicks(s, 1, 1, new Date(2026, 0, 1 + i, 12));
    const kept = Object.keys(s.byDate).sort();
    expect(kept).toHaveLength(DAYS_KEPT);
    expect(kept[0]).toBe('2026-01-04');
    // More clicks on a day already listed drop nothing.
    addClicks(s, 5, 6, new Date(2026, 0, DAYS_KEPT + 3, 18));
    expect(Object.keys(s.byDate)).toHaveLength(DAYS_KEPT);
    expect(s.byDate[s.todayDate]).toBe(6);
    // A file written with more days than are kept.
    const byDate = [...kept, '2025-12-30', '2025-12-31'].map((d) => `${d}=2`).join(';');
    const read = readStats({ byDate }, new Date(2026, 0, DAYS_KEPT + 3));
    expect(Object.keys(read.byDate).sort()).toEqual(kept);
  });

  it('reads a broken file as empty figures rather than failing', () => {
    const now = day(2026, 12, 16);
    const s = readStats({ allTimeClicks: -5, week: '1,2', todayDate: 'yesterday', byDate: 'x=1;2026-12-10=abc' }, now);
    expect(s.allTimeClicks).toBe(0);
    expect(s.week).toEqual([0, 0, 0, 0, 0, 0, 0]);
    expect(s.todayDate).toBe('2026-12-16');
    expect(s.byDate).toEqual({ '2026-12-10': 0 });
  });

  it('lists the last days oldest first and quotes CSV cells', () => {
    const s = emptyStats(day(2026, 12, 16));
    s.byDate['2026-12-15'] = 4;
    expect(lastDays(s, 3)).toEqual([
      { day: '2026-12-14', clicks: 0 },
      { day: '2026-12-15', clicks: 4 },
      { day: '2026-12-16', clicks: 0 },
    ]);
    expect(outputsCsv([{ name: 'a, "b"', keyName: 'F', cps: 12, liveCPS: 1.5, clicks: 3 }])).toBe(
      'Output,Key,Set CPS,Live CPS,Clicks\r\n"a, ""b""",F,12,1.5,3\r\n',
    );
  });
});

describe('the latency chart', () => {
  it('ticks every fourth bucket, in milliseconds where the ticks fall on whole ones', () => {
    const ms = latencyAxis(Array(12).fill(1), 250);
    expect(ms.unit).toBe('ms');
    expect(ms.bars.map((b) => b.label)).toEqual(['0', '', '', '', '1', '', '', '', '2', '', '', '']);
    const us = latencyAxis([3, 'x', 5, 0, 7], 100);
    expect(us.unit).toBe('µs');
    expect(us.bars.map((b) => [b.label, b.value])).toEqual([
      ['0', 3],
      ['', 0],
      ['', 5],
      ['', 0],
      ['400', 7],
    ]);
  });
});
