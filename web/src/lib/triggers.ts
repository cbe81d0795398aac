// Triggers start sequences by themselves. The page owns the list and judges
// window, idle, pixel and time triggers itself from what the program reports
// once a second; key chords run in the program, which sees keys pressed in
// other programs. A trigger fires when its condition turns true, not while it
// stays true.

import type { TriggerStateMessage } from './protocol';

export type TriggerKind = 'window' | 'idle' | 'pixel' | 'time' | 'chord';

export interface Trigger {
  id: string;
  name: string;
  kind: TriggerKind;
  seqId: string;
  enabled: boolean;
  /** window: text the title must contain (case-insensitive). */
  title: string;
  /** window: only the window in front counts, else any visible window. */
  foreground: boolean;
  /** idle: seconds without input. */
  idleSec: number;
  /** pixel: where and what colour (#RRGGBB), each channel within tolerance. */
  x: number;
  y: number;
  hex: string;
  tolerance: number;
  /** time: local hour and minute. */
  hour: number;
  minute: number;
  /** chord: modifiers and key. */
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
  vk: number;
}

export const KIND_LABELS: Record<TriggerKind, string> = {
  window: 'Window appears',
  idle: 'Idle for',
  pixel: 'Pixel colour',
  time: 'Time of day',
  chord: 'Key chord',
};

let counter = 0;

export function newTrigger(kind: TriggerKind, seqId: string, over: Partial<Trigger> = {}): Trigger {
  counter++;
  return {
    id: `t${Date.now().toString(36)}${counter}`,
    name: '',
    kind,
    seqId,
    enabled: true,
    title: '',
    foreground: false,
    idleSec: 300,
    x: 0,
    y: 0,
    hex: '#FFFFFF',
    tolerance: 8,
    hour: 9,
    minute: 0,
    ctrl: true,
    shift: false,
    alt: false,
    vk: 0,
    ...over,
  };
}

const KINDS: ReadonlySet<string> = new Set(['window', 'idle', 'pixel', 'time', 'chord']);

/**
 * Reads a stored list; entries that are not triggers are dropped, missing keys take defaults.
 * `whole` is false when anything stored was dropped or mended: saving the list would lose it.
 */
export function readTriggerList(value: unknown): { list: Trigger[]; whole: boolean } {
  if (!Array.isArray(value)) return { list: [], whole: value === null || value === undefined };
  const out: Trigger[] = [];
  let whole = true;
  for (const v of value) {
    if (typeof v !== 'object' || v === null) {
      whole = false;
      continue;
    }
    const r = v as Record<string, unknown>;
    if (typeof r.kind !== 'string' || !KINDS.has(r.kind) || typeof r.id !== 'string') {
      whole = false;
      continue;
    }
    const base = newTrigger(r.kind as TriggerKind, '');
    const t = { ...base } as unknown as Record<string, unknown>;
    for (const [key, def] of Object.entries(base)) {
      if (!(key in r)) continue;
      if (typeof r[key] === typeof def) t[key] = r[key];
      else whole = false;
    }
    out.push(t as unknown as Trigger);
  }
  return { list: out, whole };
}

export function readTriggers(value: unknown): Trigger[] {
  return readTriggerList(value).list;
}

/** Whether the page must ask the program for the desktop's state. */
export function needsDesktop(list: readonly Trigger[]): boolean {
  return list.some(
    (t) => t.enabled && t.seqId !== '' && (t.kind === 'window' || t.kind === 'idle' || t.kind === 'pixel'),
  );
}

/** The "pixels" field of evalTriggers: each wanted point once, "x,y" joined by ";". */
export function pixelsField(list: readonly Trigger[]): string {
  const seen = new Set<string>();
  for (const t of list) {
    if (t.enabled && t.seqId !== '' && t.kind === 'pixel') seen.add(`${Math.round(t.x)},${Math.round(t.y)}`);
  }
  return [...seen].join(';');
}

export interface Chord {
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
  vk: number;
  seqId: string;
}

/** The chords the program watches for: enabled chord triggers with a key and a sequence. */
export function chordList(list: readonly Trigger[]): Chord[] {
  return list
    .filter((t) => t.enabled && t.kind === 'chord' && t.vk !== 0 && t.seqId !== '')
    .map((t) => ({ ctrl: t.ctrl, shift: t.shift, alt: t.alt, vk: t.vk, seqId: t.seqId }));
}

function channels(hex: string): number[] | null {
  const m = /^#?([0-9a-f]{6})$/i.exec(hex.trim());
  if (!m) return null;
  const n = parseInt(m[1] ?? '', 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export function colourNear(a: string, b: string, tolerance: number): boolean {
  const x = channels(a);
  const y = channels(b);
  if (!x || !y) return false;
  return x.every((v, i) => Math.abs(v - (y[i] ?? 0)) <= Math.max(0, tolerance));
}

/**
 * Whether a trigger's condition holds now, or null when this pass cannot tell
 * (a desktop trigger without a desktop report, a chord, a disabled trigger).
 */
export function conditionOf(t: Trigger, desktop: TriggerStateMessage | null, now: Date): boolean | null {
  if (!t.enabled || t.seqId === '') return null;
  switch (t.kind) {
    case 'time':
      return now.getHours() === t.hour && now.getMinutes() === t.minute;
    case 'chord':
      return null;
    default:
      break;
  }
  if (!desktop) return null;
  if (t.kind === 'window') {
    const want = t.title.trim().toLowerCase();
    if (want === '') return false;
    const titles = t.foreground ? [desktop.fgTitle] : Array.isArray(desktop.titles) ? desktop.titles : [];
    return titles.some((title) => typeof title === 'string' && title.toLowerCase().includes(want));
  }
  if (t.kind === 'idle') return Number(desktop.idleSec) >= t.idleSec;
  const px = Array.isArray(desktop.pixels)
    ? desktop.pixels.find((p) => p.x === Math.round(t.x) && p.y === Math.round(t.y))
    : undefined;
  return px ? colourNear(px.hex, t.hex, t.tolerance) : null;
}

/**
 * One evaluation pass. `last` holds each trigger's condition from its previous
 * pass; a trigger fires when it was false and is true now. A trigger seen for
 * the first time only sets its baseline, so a window already open when the
 * list loads does not start a sequence.
 */
export function evaluate(
  list: readonly Trigger[],
  last: ReadonlyMap<string, boolean>,
  desktop: TriggerStateMessage | null,
  now: Date,
): { fire: Trigger[]; last: Map<string, boolean> } {
  const next = new Map<string, boolean>();
  const fire: Trigger[] = [];
  for (const t of list) {
    const was = last.get(t.id);
    const is = conditionOf(t, desktop, now);
    if (is === null) {
      if (was !== undefined && t.enabled && t.seqId !== '') next.set(t.id, was);
      continue;
    }
    next.set(t.id, is);
    if (is && was === false) fire.push(t);
  }
  return { fire, last: next };
}
