// Keeps the trigger list, makes it durable through the program and runs it:
// once a second it asks for the desktop's state while a trigger needs it, and
// starts a trigger's sequence when its condition turns true.

import { b64Json, utf8ToB64 } from './b64';
import { send } from './bridge';
import type { TriggerStateMessage } from './protocol';
import { chordList, evaluate, needsDesktop, pixelsField, readTriggerList, type Trigger } from './triggers';

export const SAVE_EVERY_MS = 5000;
export const EVAL_EVERY_MS = 1000;

export const triggers = $state({
  list: [] as Trigger[],
  /** The last desktop report, for the section's live hints. */
  desktop: null as TriggerStateMessage | null,
  /** Ids of triggers fired in this run, newest last, with the time. */
  fired: {} as Record<string, number>,
});

let known = false;
let dirty = false;
// The stored list could not be read whole: it is never written back as it is, and the first save
// of a changed list asks the program to keep the stored one aside.
let partial = false;
let last = new Map<string, boolean>();

function pushChords(): void {
  send('setTriggerChords', { b64: utf8ToB64(JSON.stringify(chordList(triggers.list))) });
}

/** The stored list arrived (empty when none is stored: the page keeps its own). */
export function onTriggersData(b64: string): void {
  const stored = b64 ? b64Json(b64) : null;
  const read = readTriggerList(stored);
  partial = !read.whole || (b64 !== '' && stored === null);
  if (Array.isArray(stored) && !dirty) triggers.list = read.list;
  known = true;
  last = new Map();
  pushChords();
}

export function changeTriggers(list: Trigger[]): void {
  triggers.list = list;
  dirty = true;
  pushChords();
}

export function saveTriggers(force = false): void {
  if (!dirty && !(force && known && !partial)) return;
  dirty = false;
  const b64 = utf8ToB64(JSON.stringify($state.snapshot(triggers.list)));
  send('saveTriggers', partial ? { b64, setAside: 'true' } : { b64 });
  partial = false;
}

function fire(list: Trigger[], now: number): void {
  for (const t of list) {
    triggers.fired[t.id] = now;
    send('seqRun', { id: t.seqId });
  }
}

/** One tick: time triggers are judged here, desktop triggers when the report comes. */
export function tick(now = new Date()): void {
  const r = evaluate(triggers.list, last, null, now);
  last = r.last;
  fire(r.fire, now.getTime());
  if (needsDesktop(triggers.list)) send('evalTriggers', { pixels: pixelsField(triggers.list) });
}

export function onTriggerState(m: TriggerStateMessage, now = new Date()): void {
  triggers.desktop = m;
  const r = evaluate(
    triggers.list.filter((t) => t.kind !== 'time'),
    last,
    m,
    now,
  );
  for (const t of triggers.list) if (t.kind === 'time' && last.has(t.id)) r.last.set(t.id, last.get(t.id)!);
  last = r.last;
  fire(r.fire, now.getTime());
}

let started = false;

export function startTriggers(): void {
  if (started) return;
  started = true;
  setInterval(() => tick(), EVAL_EVERY_MS);
  setInterval(() => saveTriggers(), SAVE_EVERY_MS);
}

export function resetTriggers(): void {
  triggers.list = [];
  triggers.desktop = null;
  triggers.fired = {};
  known = dirty = partial = false;
  last = new Map();
}
