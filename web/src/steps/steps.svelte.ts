// The step editor's own state: the selected steps, a pick or a test that waits
// for the program's answer, test results, template thumbnails and edits that
// the state message has not shown yet. The program's pick and test messages
// are folded in here.

import { app } from '../lib/app.svelte';
import { send } from '../lib/bridge';
import { onMessages } from '../lib/inbound';
import type { PickCommitMessage, SequenceState, StepState } from '../lib/protocol';
import { editFields, hexOf, pickValues, stepValues, type StepValues } from './step_form';
import { stepType, type Pick, type StepTest } from './step_table';
import { pageToast } from '../lib/app.svelte';

export interface TestResult {
  kind: StepTest;
  ok: boolean;
  text: string;
  /** The captured region of an image test. */
  image?: { w: number; h: number; pixels: string };
}

export interface Template {
  w: number;
  h: number;
  pixels: string;
}

/** How long an edit is shown over the state message that has not caught up with it. */
const OVERRIDE_MS = 1500;

export const steps = $state({
  /** The selected steps of the selected sequence, and where a range selection starts. */
  selected: [] as number[],
  anchor: -1,
  pick: null as { seq: string; idx: number; pick: Pick } | null,
  test: null as { seq: string; idx: number; kind: StepTest } | null,
  results: {} as Record<string, TestResult>,
  thumbs: {} as Record<string, Template>,
  /** Edits sent but not yet in a state message, by sequence, step and key. */
  overrides: {} as Record<string, { value: string; at: number }>,
  /** The sequence the page started recording into. */
  recordingInto: '',
  activityOsd: null as { enabled: boolean; show_always: boolean; x: number; y: number } | null,
});

let thumbRequests: { seq: string; idx: number }[] = [];

export const stepId = (seq: string, idx: number) => `${seq}:${idx}`;

function findStep(seq: string, idx: number): { q: SequenceState; step: StepState } | null {
  const q = app.s.seqs.find((s) => s.id === seq);
  const step = q?.actions[idx];
  return q && step ? { q, step } : null;
}

/** The form values of a step with the edits the program has not confirmed yet. */
export function valuesOf(seq: string, idx: number, step: StepState): StepValues {
  const values = stepValues(step);
  const now = Date.now();
  const prefix = `${stepId(seq, idx)}:`;
  for (const [id, o] of Object.entries(steps.overrides)) {
    if (!id.startsWith(prefix)) continue;
    const key = id.slice(prefix.length);
    if (now - o.at > OVERRIDE_MS || values[key] === o.value) continue;
    if (key in values) values[key] = o.value;
  }
  return values;
}

/** Sends an edit of one step: the changed values with every other key of its form. */
export function editStep(seq: string, idx: number, step: StepState, changes: StepValues): void {
  const values = valuesOf(seq, idx, step);
  const at = Date.now();
  for (const [key, value] of Object.entries(changes)) steps.overrides[`${stepId(seq, idx)}:${key}`] = { value, at };
  send('seqEditAction', { id: seq, idx, ...editFields(step.type, values, changes) });
}

// A pick hides the window until it ends; one left with Esc or a right click ends without an
// answer. So the page's "Picking…" also ends when the window is back in front and no answer came
// soon after: an answer goes out just before the window comes back.
const PICK_ANSWER_MS = 1000;
let pickPhase = 0;
let pickAway = false;

function pickWaitsAgain(): void {
  pickPhase++;
  pickAway = false;
}

function notePickWindow(inFront: boolean): void {
  if (!steps.pick) return;
  if (!inFront) {
    pickAway = true;
    return;
  }
  if (!pickAway) return;
  pickAway = false;
  const phase = pickPhase;
  setTimeout(() => {
    if (steps.pick && phase === pickPhase) steps.pick = null;
  }, PICK_ANSWER_MS);
}

let watching = false;
function watchWindow(): void {
  if (watching) return;
  watching = true;
  window.addEventListener('blur', () => notePickWindow(false));
  window.addEventListener('focus', () => notePickWindow(true));
  document.addEventListener('visibilitychange', () => notePickWindow(document.visibilityState === 'visible'));
}

export function startPick(seq: string, idx: number, pick: Pick): void {
  watchWindow();
  steps.pick = { seq, idx, pick };
  pickWaitsAgain();
  if (pick.kind === 'pos' || pick.kind === 'color') send('startClickPick', { kind: pick.kind });
  else send('startRegionPick', {});
}

export function runTest(seq: string, idx: number, kind: StepTest, step: StepState): void {
  steps.test = { seq, idx, kind };
  delete steps.results[stepId(seq, idx)];
  if (kind === 'color') send('seqColorTest', { id: seq, idx });
  else if (kind === 'image') send('seqImageTest', { id: seq, idx });
  else {
    const v = stepValues(step);
    send('seqOcrTest', { x: v.ocr_x ?? '0', y: v.ocr_y ?? '0', w: v.ocr_w ?? '400', h: v.ocr_h ?? '100' });
  }
}

export function requestTemplate(seq: string, idx: number): void {
  thumbRequests = thumbRequests.filter((r) => r.idx !== idx).concat({ seq, idx });
  send('seqGetActionPixels', { id: seq, idx });
}

function finishTest(kind: StepTest, result: Omit<TestResult, 'kind'>): void {
  const t = steps.test;
  if (!t || t.kind !== kind) return;
  steps.test = null;
  steps.results[stepId(t.seq, t.idx)] = { kind, ...result };
}

function applyPick(values: (pick: Pick) => StepValues | null): void {
  const p = steps.pick;
  if (!p) return;
  const changes = values(p.pick);
  if (!changes) return;
  steps.pick = null;
  const found = findStep(p.seq, p.idx);
  if (found) editStep(p.seq, p.idx, found.step, changes);
}

/**
 * A pick that no button of the page asked for: the pick keys. The step open in the editor takes
 * it when it has a pick of that kind; otherwise the page shows what was picked, to copy.
 */
function pickedByKey(
  kind: 'pos' | 'color',
  msg: { x: number; y: number; hex: string; r: number; g: number; b: number },
): void {
  const seq = app.selectedSeq;
  const idx = app.page === 'Sequences' && steps.selected.length === 1 ? steps.selected[0]! : -1;
  const found = idx >= 0 ? findStep(seq, idx) : null;
  const pick = found ? stepType(found.step.type)?.picks.find((p) => p.kind === kind) : undefined;
  const where = `${Math.trunc(msg.x)}, ${Math.trunc(msg.y)}`;
  if (found && pick) {
    editStep(seq, idx, found.step, pickValues(pick, msg));
    pageToast(
      kind === 'pos' ? `Step ${idx + 1}: position set to ${where}` : `Step ${idx + 1}: colour set to ${msg.hex}`,
      'success',
    );
    return;
  }
  app.picked = { kind, x: Math.trunc(msg.x), y: Math.trunc(msg.y), hex: String(msg.hex ?? '') };
}

function onPointPick(kind: 'pos' | 'color', msg: PickCommitMessage): void {
  if (steps.pick?.pick.kind === kind) applyPick((pick) => pickValues(pick, msg));
  else if (!steps.pick) pickedByKey(kind, msg);
}

// The messages that answer the editor's picks and tests.
onMessages({
  pickPosCommit: (msg) => onPointPick('pos', msg),
  pickColorCommit: (msg) => onPointPick('color', msg),
  pickRegionCommit: (msg) => {
    const p = steps.pick;
    if (p?.pick.kind === 'image') {
      // The capture hides the window once more.
      pickWaitsAgain();
      send('seqCaptureImageTemplate', { x: msg.x, y: msg.y, w: msg.w, h: msg.h });
    } else {
      applyPick((pick) => (pick.kind === 'region' ? pickValues(pick, msg) : null));
    }
  },
  imageCaptured: (msg) => {
    const p = steps.pick;
    if (p?.pick.kind !== 'image') return;
    steps.thumbs[stepId(p.seq, p.idx)] = { w: msg.w, h: msg.h, pixels: msg.pixels };
    applyPick((pick) => ({ ...pickValues(pick, msg), img_pixels_hex: msg.pixels }));
  },
  actionPixels: (msg) => {
    const i = thumbRequests.findIndex((r) => r.idx === msg.idx);
    if (i < 0) return;
    const [r] = thumbRequests.splice(i, 1);
    steps.thumbs[stepId(r!.seq, r!.idx)] = { w: msg.w, h: msg.h, pixels: String(msg.pixels ?? '') };
  },
  colorTestResult: (msg) =>
    finishTest('color', {
      ok: msg.ok && msg.matched,
      text: msg.ok
        ? `${hexOf(msg.r, msg.g, msg.b)} on screen: ${msg.matched ? 'matches' : 'no match'}`
        : 'Could not read the screen',
    }),
  imageTestResult: (msg) =>
    finishTest('image', {
      ok: msg.matched,
      text:
        msg.w > 0
          ? `${msg.pct}% of the pixels match: ${msg.matched ? 'found' : 'not found'}`
          : 'Could not test: capture a template first',
      image: msg.w > 0 ? { w: msg.w, h: msg.h, pixels: msg.pixels } : undefined,
    }),
  ocrTestResult: (msg) => {
    const read = String(msg.text ?? '').trim();
    finishTest('text', { ok: read !== '', text: read ? `Read: ${read}` : 'No text recognised' });
  },
  seqActivityOsd: (msg) => {
    steps.activityOsd = { enabled: !!msg.enabled, show_always: !!msg.show_always, x: msg.x, y: msg.y };
  },
});

/** Keeps the selection within the selected sequence's steps. */
export function clampSelection(count: number): void {
  const kept = steps.selected.filter((i) => i >= 0 && i < count);
  if (kept.length !== steps.selected.length) steps.selected = kept;
  if (steps.anchor >= count) steps.anchor = count - 1;
}

export function selectOnly(idx: number): void {
  steps.selected = idx >= 0 ? [idx] : [];
  steps.anchor = idx;
}
