// Pure state handling: merging state messages into the page model in place,
// toasts, the delay countdown and pending key captures. Nothing here touches
// the DOM, so it runs under Vitest as it is.

import { OUTPUT_LIMITS, settingIn } from './limits';
import type { LogEntry, StateMessage, ToastEntry, ToastKind } from './protocol';

type Plain = Record<string, unknown>;

function isPlain(v: unknown): v is Plain {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/**
 * Writes `source` into `target` without replacing objects that already exist,
 * so reactive readers of unchanged values are not woken and list rows keep
 * their elements. Arrays are patched element by element and cut to length.
 * Returns the value to store (the target when it could be patched).
 */
export function patch<T>(target: T, source: T): T {
  if (Array.isArray(target) && Array.isArray(source)) {
    const n = source.length;
    for (let i = 0; i < n; i++) {
      if (i < target.length) {
        const next = patch(target[i], source[i]);
        if (next !== target[i]) target[i] = next;
      } else {
        target.push(source[i]);
      }
    }
    if (target.length > n) target.length = n;
    return target;
  }
  if (isPlain(target) && isPlain(source)) {
    const t: Plain = target;
    for (const key of Object.keys(source)) {
      const next = patch(t[key], source[key]);
      if (next !== t[key]) t[key] = next;
    }
    for (const key of Object.keys(t)) if (!(key in source)) delete t[key];
    return target;
  }
  return source;
}

/** Whether two values read from JSON are equal, all the way down. */
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameJson(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  let count = 0;
  for (const k in a) {
    if (!(k in b) || !sameJson((a as Plain)[k], (b as Plain)[k])) return false;
    count++;
  }
  return count === keyCount(b as Plain);
}

// The comparisons run on every part of every state message: counting the keys in place makes no
// array of them for the collector to take back.
function keyCount(o: Plain): number {
  let n = 0;
  for (const _ in o) n++;
  return n;
}

/**
 * `patch` led by `prev`, the plain value that `target` was last patched with: only the parts
 * where `source` differs from it are read and written. Every read of the page model goes
 * through its reactive proxies, which costs far more than comparing two plain values, and most
 * of a state message is the same as the one before.
 */
export function patchChanged<T>(target: T, source: T, prev: unknown): T {
  if (Array.isArray(target) && Array.isArray(source) && Array.isArray(prev) && source.length === prev.length) {
    for (let i = 0; i < source.length; i++) {
      if (sameJson(source[i], prev[i])) continue;
      const next = patchChanged(target[i], source[i], prev[i]);
      if (next !== target[i]) target[i] = next;
    }
    return target;
  }
  if (isPlain(target) && isPlain(source) && isPlain(prev) && sameKeys(source, prev)) {
    const t: Plain = target;
    for (const key in source) {
      if (sameJson(source[key], prev[key])) continue;
      const next = patchChanged(t[key], source[key], prev[key]);
      if (next !== t[key]) t[key] = next;
    }
    return target;
  }
  return patch(target, source);
}

function sameKeys(a: Plain, b: Plain): boolean {
  let count = 0;
  for (const k in a) {
    if (!(k in b)) return false;
    count++;
  }
  return count === keyCount(b);
}

// ---------------------------------------------------------------- toasts

export interface Toast {
  id: number;
  msg: string;
  kind: ToastKind;
  /** How long it has been in sight of the user so far. */
  shownMs: number;
}

export const MAX_TOASTS = 5;

/**
 * How long a toast stays in sight before it goes by itself: an error is given time to be read
 * and acted on, a success only to be noticed. Time out of sight (the window hidden or in the
 * background, the toast scrolled out of its stack) or under the pointer does not count.
 */
export const TOAST_LIFE_MS: Readonly<Record<ToastKind, number>> = {
  info: 4000,
  success: 4000,
  warning: 8000,
  error: 15000,
};

const kinds: ReadonlySet<string> = new Set(['info', 'success', 'warning', 'error']);

let nextToastId = 1;

export function toastKind(type: unknown): ToastKind {
  return typeof type === 'string' && kinds.has(type) ? (type as ToastKind) : 'info';
}

/** Adds the toasts of one message; the newest five stay. */
export function addToasts(list: Toast[], entries: readonly ToastEntry[] | undefined): Toast[] {
  if (!Array.isArray(entries) || entries.length === 0) return list;
  const added: Toast[] = [];
  for (const e of entries) {
    if (!isPlain(e) || typeof e.msg !== 'string') continue;
    added.push({ id: nextToastId++, msg: e.msg, kind: toastKind(e.type), shownMs: 0 });
  }
  if (added.length === 0) return list;
  // A toast said again replaces the one still shown, and its time starts again (pressing the
  // emergency stop key again must not pile up copies of its toast).
  const same = (a: Toast, b: Toast) => a.msg === b.msg && a.kind === b.kind;
  const fresh = added.filter((t, i) => !added.slice(i + 1).some((later) => same(t, later)));
  const all = list.filter((t) => !fresh.some((n) => same(t, n))).concat(fresh);
  return all.length > MAX_TOASTS ? all.slice(all.length - MAX_TOASTS) : all;
}

/**
 * Counts `elapsedMs` towards the toasts the user can see and drops those whose time is up.
 * Returns the same list when nothing changed.
 */
export function ageToasts(list: Toast[], elapsedMs: number, inSight: (t: Toast) => boolean): Toast[] {
  if (!(elapsedMs > 0)) return list;
  let changed = false;
  const kept: Toast[] = [];
  for (const t of list) {
    if (!inSight(t)) {
      kept.push(t);
      continue;
    }
    changed = true;
    const shownMs = t.shownMs + elapsedMs;
    if (shownMs < TOAST_LIFE_MS[t.kind]) kept.push({ ...t, shownMs });
  }
  return changed ? kept : list;
}

// ---------------------------------------------------------------- frame pacing

/**
 * State messages can arrive faster than the page repaints. Between two paints
 * only the newest state is applied, but toasts and the log of every message
 * in between must not be lost: this folds one message into the one waiting.
 */
export function foldPending(pending: StateMessage | null, msg: StateMessage): StateMessage {
  if (!pending) return msg;
  const toasts = (Array.isArray(pending.toasts) ? pending.toasts : []).concat(
    Array.isArray(msg.toasts) ? msg.toasts : [],
  );
  const logs: LogEntry[] | undefined = msg.logs ?? pending.logs;
  // A part the newer message leaves out is one it did not change: the waiting one's stays.
  const folded: StateMessage = { ...pending, ...msg, toasts };
  if (logs) folded.logs = logs;
  return folded;
}

/** Milliseconds between applied state messages for a uiFps setting. */
export function frameInterval(uiFps: unknown): number {
  return 1000 / settingIn('uiFps', uiFps, 60);
}

// ---------------------------------------------------------------- key capture

/** What a pending capture will do with the key that comes back. */
export type CaptureIntent =
  | { kind: 'stored' } // the program stores the key itself; just show the result
  | { kind: 'setter'; action: HotkeySetter }
  | { kind: 'outputActivation'; index: number }
  | { kind: 'outputLock'; index: number }
  | { kind: 'seqTrigger'; id: string }
  // a step's key: the edit's other fields are taken when the capture starts
  | { kind: 'stepKey'; fields: Record<string, string>; key: string; nameKey?: string }
  | { kind: 'stepCombo'; fields: Record<string, string>; combo: { vk: number; name: string }[] };

export type HotkeySetter =
  | 'setSeqPlayAllHotkey'
  | 'setSeqStopAllHotkey'
  | 'setSeqRunSelectedHotkey'
  | 'setSeqRecordHotkey'
  | 'setColorPickPosHotkey'
  | 'setColorPickColorHotkey'
  | 'setSeqPauseHotkey';

export interface Capture {
  /** Which field shows "Press a key…" */
  field: string;
  intent: CaptureIntent;
}

/** The command that a "generic" capture result turns into, if any. */
export function captureFollowUp(
  intent: CaptureIntent,
  vk: number,
  name: string,
):
  | { action: HotkeySetter; fields: { value: string } }
  | { action: 'setOutputActivationKey' | 'setOutputLockKey'; fields: { index: string; value: string } }
  | { action: 'seqSetTrigger'; fields: { id: string; vk: string; vk_name: string } }
  | { action: 'seqEditAction'; fields: Record<string, string> }
  | null {
  // A generic capture ended with Esc reports code 0: nothing is set.
  if (!Number.isInteger(vk) || vk <= 0) return null;
  switch (intent.kind) {
    case 'stored':
      return null;
    case 'setter':
      return { action: intent.action, fields: { value: String(vk) } };
    case 'outputActivation':
      return { action: 'setOutputActivationKey', fields: { index: String(intent.index), value: String(vk) } };
    case 'outputLock':
      return { action: 'setOutputLockKey', fields: { index: String(intent.index), value: String(vk) } };
    case 'seqTrigger':
      return { action: 'seqSetTrigger', fields: { id: intent.id, vk: String(vk), vk_name: name } };
    case 'stepKey': {
      const fields = { ...intent.fields, [intent.key]: String(vk) };
      if (intent.nameKey) fields[intent.nameKey] = name;
      return { action: 'seqEditAction', fields };
    }
    case 'stepCombo':
      return {
        action: 'seqEditAction',
        fields: { ...intent.fields, combo_vks_json: JSON.stringify([...intent.combo, { vk, name }]) },
      };
  }
}

// ---------------------------------------------------------------- small helpers

/** A colour only when it is a plain hex colour; data never reaches CSS otherwise. */
export function safeColor(value: unknown, fallback: string): string {
  return typeof value === 'string' && /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/.test(value)
    ? value
    : fallback;
}

export function accentColor(r: unknown, g: unknown, b: unknown): string {
  const part = (wire: string, v: unknown, d: number) =>
    Math.round(settingIn(wire, v, d) * 255)
      .toString(16)
      .padStart(2, '0');
  return `#${part('customAccentR', r, 0.3)}${part('customAccentG', g, 0.6)}${part('customAccentB', b, 1)}`;
}

function luminance(hex: string): number {
  const n = parseInt(hex.slice(1, 7), 16);
  const lin = (c: number) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin((n >> 16) & 255) + 0.7152 * lin((n >> 8) & 255) + 0.0722 * lin(n & 255);
}

/** The contrast ratio of two #rrggbb colours, 1 to 21. */
export function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (hi + 0.05) / (lo + 0.05);
}

export const PAGE_BACKGROUND = '#0e1218';

/** Text on an accent fill: the page background or white, whichever reads better. */
export function textOn(accent: string): string {
  return contrast(accent, PAGE_BACKGROUND) >= contrast(accent, '#ffffff') ? PAGE_BACKGROUND : '#ffffff';
}

const RATE = OUTPUT_LIMITS.find((r) => r.key === 'cps')!;
export const MIN_RATE = RATE.reader[0] ?? 1;
export const MAX_RATE = RATE.reader[1] ?? 1_000_000;

/**
 * The whole clicks per second that the program keeps for a typed rate (it reads a number, raises
 * it to its command's least, drops the fraction and holds the rate in its reader's bounds), with
 * a note when that is not what was typed; null when the text is no number.
 */
export function keptRate(text: string): { rate: number; note: string } | null {
  const m = /^\s*[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?/i.exec(text);
  if (!m) return null;
  const typed = Number(m[0]);
  if (!Number.isFinite(typed)) return null;
  const rate = Math.min(MAX_RATE, Math.max(MIN_RATE, Math.trunc(Math.max(typed, RATE.setter[0] ?? 0))));
  if (rate === typed) return { rate, note: '' };
  if (typed > MAX_RATE) return { rate, note: `Kept at ${MAX_RATE.toLocaleString('en-US')}, the highest rate.` };
  if (typed < MIN_RATE) return { rate, note: `Kept at ${MIN_RATE}, the lowest rate.` };
  return { rate, note: `Kept at ${rate}: rates are whole clicks per second.` };
}

/**
 * The Dashboard's "Delivered": the share of the last two seconds' clicks that went out on time.
 * With no click in those two seconds the program reports 0, which measures nothing: the last
 * figure that was measured stands, or none before the first run.
 */
export function deliveredFigure(last: number | null, s: { cps: number; successRate: number }): number | null {
  return deliveredMeasured(s) && Number.isFinite(s.successRate) ? s.successRate : last;
}

/** Whether a state's "Delivered" figure measured clicks. */
export function deliveredMeasured(s: { cps: number; successRate: number }): boolean {
  return s.successRate > 0 || s.cps > 0;
}

export const LOOP_MODES = [
  'Once',
  'Repeat N times',
  'Forever',
  'While trigger held',
  'Until mouse moves',
  'Until a key is pressed',
] as const;

export function loopLabel(mode: number, count: number): string {
  if (mode === 1) return `Repeat ${count}×`;
  return LOOP_MODES[mode] ?? `Mode ${mode}`;
}
