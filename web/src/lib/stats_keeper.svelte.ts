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

/**
 * Two counted clicks at most this far apart are one stretch of clicking: the time between them is
 * time clicking. The slowest rate is one click a second, and state messages come at least every
 * half second while the clicker runs.
 */
export const CLICK_GAP_MS = 2000;

let known = false;
let dirty = false;
let lastTotal: number | null = null;
let wasRunning = false;
// Whether this run of the clicker is among the runs yet.
let runCounted = false;
// When the last state message that brought clicks came; the time clicking counted since the page
// started, and the whole seconds of it added to the figures so far.
let lastClicksAt: number | null = null;
let clickingMs = 0;
let clickingSeconds = 0;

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

export function noteState(s: StateMessage, now = new Date()): void {
  const total = Number(s.totalClicks);
  if (!Number.isFinite(total)) return;
  const at = now.getTime();
  const track = s.config?.trackStatistics !== false;
  if (s.running && !wasRunning) {
    stats.runClicks = 0;
    runCounted = false;
    lastClicksAt = null;
  }
  wasRunning = !!s.running;
  // A smaller total means the program's counters were reset.
  const delta = lastTotal === null ? 0 : total >= lastTotal ? total - lastTotal : total;
  lastTotal = total;
  if (delta <= 0 || !track) {
    if (!track) lastClicksAt = null;
    return;
  }
  // A run counts once its first clicks are counted, also when counting was switched on while it
  // ran; a run that never clicked adds nothing to the runs or to the clicks per run.
  if (!runCounted) {
    runCounted = true;
    stats.long.sessions++;
  }
  stats.runClicks += delta;
  addClicks(stats.long, delta, stats.runClicks, now);
  // Time clicking is the time between the messages that brought clicks, over each stretch
  // without a longer pause; not the seconds in which the rate is above zero, since the rate of the
  // last second stays up for a second after the last click.
  if (lastClicksAt !== null && at - lastClicksAt <= CLICK_GAP_MS) {
    clickingMs += at - lastClicksAt;
    const seconds = Math.round(clickingMs / 1000);
    stats.long.totalActiveSeconds += seconds - clickingSeconds;
    clickingSeconds = seconds;
  }
  lastClicksAt = at;
  dirty = true;
}

/** Once a second: the rate history, and the day and week moving on. */
export function sample(s: StateMessage, now = Date.now()): void {
  const h = stats.history;
  h.push({ t: now, cps: Number(s.cps) || 0, outputs: s.outputs.map((o) => Number(o.liveCPS) || 0) });
  if (h.length > HISTORY_SECONDS) h.splice(0, h.length - HISTORY_SECONDS);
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
  known = dirty = wasRunning = runCounted = false;
  lastTotal = lastClicksAt = null;
  clickingMs = clickingSeconds = 0;
}
