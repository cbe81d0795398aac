// Long-term click statistics. The page keeps them and the program mirrors
// them in a file (saveStats / statsData) without reading them. Days are local
// dates written YYYY-MM-DD; weeks start on Monday.

import type { StatsFields } from './protocol';

export interface LongStats {
  allTimeClicks: number;
  todayClicks: number;
  yesterdayClicks: number;
  todayDate: string;
  /** Clicks per day of the current week, Monday first. */
  week: number[];
  weekStart: string;
  /** Clicker runs counted (off to on). */
  sessions: number;
  /** Clicks of all counted runs together. */
  sessionClicksAccum: number;
  lastWeekTotal: number;
  /** Most clicks in one run. */
  peakSession: number;
  totalActiveSeconds: number;
  byDate: Record<string, number>;
}

/** Days kept in byDate; the file the program writes has room for about 8 KB. */
export const DAYS_KEPT = 180;

export function dayKey(d: Date): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

function parseDay(key: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : null;
}

function addDays(key: string, n: number): string {
  const d = parseDay(key);
  if (!d) return '';
  d.setDate(d.getDate() + n);
  return dayKey(d);
}

export function mondayOf(d: Date): string {
  const m = new Date(d.getFullYear(), d.getMonth(), d.getDate());
  m.setDate(m.getDate() - ((m.getDay() + 6) % 7));
  return dayKey(m);
}

export function emptyStats(now: Date): LongStats {
  return {
    allTimeClicks: 0,
    todayClicks: 0,
    yesterdayClicks: 0,
    todayDate: dayKey(now),
    week: [0, 0, 0, 0, 0, 0, 0],
    weekStart: mondayOf(now),
    sessions: 0,
    sessionClicksAccum: 0,
    lastWeekTotal: 0,
    peakSession: 0,
    totalActiveSeconds: 0,
    byDate: {},
  };
}

const count = (v: unknown) => {
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
};

/** Reads the object of a statsData message; what is missing or broken takes the empty value. */
export function readStats(raw: unknown, now: Date): LongStats {
  const s = emptyStats(now);
  if (typeof raw !== 'object' || raw === null) return s;
  const r = raw as Record<string, unknown>;
  for (const key of [
    'allTimeClicks',
    'todayClicks',
    'yesterdayClicks',
    'sessions',
    'sessionClicksAccum',
    'lastWeekTotal',
    'peakSession',
    'totalActiveSeconds',
  ] as const) {
    s[key] = count(r[key]);
  }
  if (typeof r.todayDate === 'string' && parseDay(r.todayDate)) s.todayDate = r.todayDate;
  if (typeof r.weekStart === 'string' && parseDay(r.weekStart)) s.weekStart = r.weekStart;
  if (typeof r.week === 'string') {
    const days = r.week.split(',').map(count);
    if (days.length === 7) s.week = days;
  }
  if (typeof r.byDate === 'string') {
    for (const pair of r.byDate.split(';')) {
      const [day, n] = pair.split('=');
      if (day && parseDay(day)) s.byDate[day] = count(n);
    }
    trimDays(s);
  }
  return rollTo(s, now);
}

/** Moves today, yesterday and the week forward to the day of `now`. */
export function rollTo(s: LongStats, now: Date): LongStats {
  const today = dayKey(now);
  if (s.todayDate !== today) {
    s.yesterdayClicks = addDays(s.todayDate, 1) === today ? s.todayClicks : 0;
    s.todayClicks = 0;
    s.todayDate = today;
  }
  const monday = mondayOf(now);
  if (s.weekStart !== monday) {
    s.lastWeekTotal = addDays(s.weekStart, 7) === monday ? s.week.reduce((a, b) => a + b, 0) : 0;
    s.week = [0, 0, 0, 0, 0, 0, 0];
    s.weekStart = monday;
  }
  return s;
}

/** Counts clicks made during the current run (`runClicks` is the run's total so far). */
export function addClicks(s: LongStats, n: number, runClicks: number, now: Date): LongStats {
  rollTo(s, now);
  if (n <= 0) return s;
  s.allTimeClicks += n;
  s.todayClicks += n;
  const wd = (now.getDay() + 6) % 7;
  s.week[wd] = (s.week[wd] ?? 0) + n;
  const today = s.byDate[s.todayDate];
  s.byDate[s.todayDate] = (today ?? 0) + n;
  s.sessionClicksAccum += n;
  if (runClicks > s.peakSession) s.peakSession = runClicks;
  // Clicks are counted with nearly every state message while clicking; the list of days grows
  // only when a day is added.
  if (today === undefined) trimDays(s);
  return s;
}

function trimDays(s: LongStats): void {
  const days = Object.keys(s.byDate);
  if (days.length <= DAYS_KEPT) return;
  days.sort();
  for (const old of days.slice(0, days.length - DAYS_KEPT)) delete s.byDate[old];
}

/** The twelve fields of saveStats. */
export function statsFields(s: LongStats): StatsFields {
  return {
    allTimeClicks: String(s.allTimeClicks),
    todayClicks: String(s.todayClicks),
    yesterdayClicks: String(s.yesterdayClicks),
    todayDate: s.todayDate,
    week: s.week.join(','),
    weekStart: s.weekStart,
    sessions: String(s.sessions),
    sessionClicksAccum: String(s.sessionClicksAccum),
    lastWeekTotal: String(s.lastWeekTotal),
    peakSession: String(s.peakSession),
    totalActiveSeconds: String(s.totalActiveSeconds),
    byDate: Object.keys(s.byDate)
      .sort()
      .map((d) => `${d}=${s.byDate[d]}`)
      .join(';'),
  };
}

/** The last `n` days up to today, oldest first, with their clicks. */
export function lastDays(s: LongStats, n: number): { day: string; clicks: number }[] {
  const out: { day: string; clicks: number }[] = [];
  for (let i = n - 1; i >= 0; i--) {
    const day = addDays(s.todayDate, -i);
    out.push({ day, clicks: s.byDate[day] ?? 0 });
  }
  return out;
}

/** Per-output figures as CSV, for exportSession. */
export function outputsCsv(
  rows: readonly { name: string; keyName: string; cps: number; liveCPS: number; clicks: number }[],
): string {
  const cell = (v: string | number) => {
    const t = String(v);
    return /[",\n\r]/.test(t) ? `"${t.replace(/"/g, '""')}"` : t;
  };
  const lines = ['Output,Key,Set CPS,Live CPS,Clicks'];
  for (const r of rows) lines.push([r.name, r.keyName, r.cps, r.liveCPS, r.clicks].map(cell).join(','));
  return lines.join('\r\n') + '\r\n';
}

/**
 * The bars of the timing-error histogram: a tick under every fourth bucket, in milliseconds where
 * the ticks fall on whole ones (the program's buckets are 250 µs wide), else in microseconds.
 */
export function latencyAxis(
  buckets: readonly unknown[],
  widthUs: number,
): { bars: { label: string; value: number }[]; unit: string } {
  const width = Number.isFinite(widthUs) && widthUs > 0 ? widthUs : 0;
  const inMs = width > 0 && (width * 4) % 1000 === 0;
  const bars = buckets.map((v, i) => ({
    label: i % 4 === 0 ? String(inMs ? (i * width) / 1000 : Math.round(i * width)) : '',
    value: Number(v) || 0,
  }));
  return { bars, unit: inMs ? 'ms' : 'µs' };
}
