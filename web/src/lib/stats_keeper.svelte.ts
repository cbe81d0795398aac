// Counts clicks into the long-term statistics from the state messages and
// keeps a short history of rates for the charts.

import { send } from './bridge';
import type { StateMessage } from './protocol';
import { addClicks, emptyStats, readStats, rollTo, statsFields, type LongStats } from './stats';

export const HISTORY_SECONDS = 120;
export const STATS_SAVE_MS = 10000;

export interface Sample {
  t: number;
  cps: number;
  outputs: number[];
}

export const stats = $state({
  long: emptyStats(new Date()),
  /** One sample a second, oldest first. */
  history: [] as Sample[],
  runClicks: 0,
});

let known = false;
let dirty = false;
let lastTotal: number | null = null;
let wasRunning = false;
let lastTick = 0;

export function onStatsData(raw: unknown, now = new Date()): void {
  const base = readStats(raw, now);
  // Clicks counted before the file arrived are added to it, not lost.
  const counted = known ? null : stats.long;
  if (counted && counted.allTimeClicks > 0) {
    addClicks(base, counted.allTimeClicks, stats.runClicks, now);
    base.sessions += counted.sessions;
    base.totalActiveSeconds += counted.totalActiveSeconds;
  }
  stats.long = base;
  known = true;
}

export function noteState(s: StateMessage, now?: Date): void {
  const total = Number(s.totalClicks);
  if (!Number.isFinite(total)) return;
  const track = s.config?.trackStatistics !== false;
  if (s.running && !wasRunning) {
    stats.runClicks = 0;
    if (track) {
      stats.long.sessions++;
      dirty = true;
    }
  }
  wasRunning = !!s.running;
  // A smaller total means the program's counters were reset.
  const delta = lastTotal === null ? 0 : total >= lastTotal ? total - lastTotal : total;
  lastTotal = total;
  if (delta > 0 && track) {
    stats.runClicks += delta;
    addClicks(stats.long, delta, stats.runClicks, now ?? new Date());
    dirty = true;
  }
}

/** Once a second: the rate history and the running time. */
export function sample(s: StateMessage, now = Date.now()): void {
  const h = stats.history;
  h.push({ t: now, cps: Number(s.cps) || 0, outputs: s.outputs.map((o) => Number(o.liveCPS) || 0) });
  if (h.length > HISTORY_SECONDS) h.splice(0, h.length - HISTORY_SECONDS);
  // Time clicking, not time armed: an armed clicker waiting for its key sends nothing.
  const clicking = s.running && (Number(s.cps) > 0 || s.outputs.some((o) => Number(o.liveCPS) > 0));
  if (clicking && lastTick > 0 && s.config?.trackStatistics !== false) {
    stats.long.totalActiveSeconds += Math.max(0, Math.round((now - lastTick) / 1000));
    dirty = true;
  }
  lastTick = now;
  rollTo(stats.long, new Date(now));
}

export function saveStats(force = false): void {
  // Before the stored figures are known a save would overwrite them.
  if (!known || (!dirty && !force)) return;
  dirty = false;
  send('saveStats', statsFields(stats.long));
}

let started = false;

/** Samples once a second and saves every few seconds when something changed. */
export function startStats(current: () => StateMessage): void {
  if (started) return;
  started = true;
  // The program answers loadStats only when it holds figures.
  setTimeout(() => (known = true), 3000);
  setInterval(() => sample(current()), 1000);
  setInterval(() => saveStats(), STATS_SAVE_MS);
}

export function resetLongStats(): void {
  stats.long = emptyStats(new Date());
  stats.runClicks = 0;
  dirty = true;
  saveStats();
}

export function resetStatsKeeper(): void {
  stats.long = emptyStats(new Date());
  stats.history = [];
  stats.runClicks = 0;
  known = dirty = wasRunning = false;
  lastTotal = null;
  lastTick = 0;
}
