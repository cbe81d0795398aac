// What the step editor sends, worked out without the DOM: a step's form values
// from the state message, the fields of an edit, picks written into a step,
// template pixels, and the commands that move or delete several steps.

import type { StepState } from '../lib/protocol';
import { KEY_BY_NAME, stepType, type Pick as StepPick, type StepKey } from './step_table';
import type { WholeRule } from '../lib/whole';

/** Form values of a step: every key of its form as the text the program reads. */
export type StepValues = Record<string, string>;

interface ComboKey {
  vk: number;
  name: string;
}

/** The keys of a key combination as the state message lists them. */
export function comboKeys(step: StepState): ComboKey[] {
  const list = step.combo_vks;
  if (!Array.isArray(list)) return [];
  return list
    .filter((k): k is { vk: unknown; name: unknown } => typeof k === 'object' && k !== null)
    .map((k) => ({ vk: Number(k.vk) || 0, name: typeof k.name === 'string' ? k.name : '' }));
}

function valueText(k: StepKey, step: StepState): string {
  if (k.conversion === 'combo') return JSON.stringify(comboKeys(step));
  const v = step[k.stateKey ?? k.key];
  if (typeof v === 'boolean') return v ? 'true' : 'false';
  if (typeof v === 'number') return Number.isFinite(v) ? String(v) : '0';
  if (typeof v === 'string') return v;
  return '';
}

/** Labels that read differently for one type. */
const LABELS: Record<string, string> = {
  '11:delay_ms': 'Hold for (0: until a release step)',
  '28:delay_ms': 'Shortest wait',
  '37:detect_action': 'Wait',
  '29:wait_proc_name': 'Of the process (empty: any)',
};

/** Click, double-click, button down and up steps: where they act depends on click_use_pos. */
export const POINTER_STEPS: ReadonlySet<number> = new Set([2, 3, 4, 5, 6, 7, 8, 17]);

/**
 * The step's line in the list: the program's description, and for a button step that does not
 * move first, where it acts, since its description names no place.
 */
export function listLabel(step: Pick<StepState, 'type' | 'label' | 'click_use_pos'>): string {
  return POINTER_STEPS.has(step.type) && !step.click_use_pos ? `${step.label} at the pointer` : step.label;
}

/** Keys shown as one field with the key after them: a point's X and Y, a size's width and height. */
export const PAIRS: Readonly<Record<string, { second: string; label: string; captions: readonly [string, string] }>> = {
  x: { second: 'y', label: 'Position', captions: ['X', 'Y'] },
  detect_x: { second: 'detect_y', label: 'Position', captions: ['X', 'Y'] },
  detect_scan_w: { second: 'detect_scan_h', label: 'Scanned area', captions: ['W', 'H'] },
  img_x: { second: 'img_y', label: 'Area corner', captions: ['X', 'Y'] },
  img_w: { second: 'img_h', label: 'Size', captions: ['W', 'H'] },
  ocr_x: { second: 'ocr_y', label: 'Region corner', captions: ['X', 'Y'] },
  ocr_w: { second: 'ocr_h', label: 'Region size', captions: ['W', 'H'] },
  px_x: { second: 'px_y', label: 'Area corner', captions: ['X', 'Y'] },
  px_w: { second: 'px_h', label: 'Area size', captions: ['W', 'H'] },
  win_x: { second: 'win_y', label: 'Position', captions: ['X', 'Y'] },
  win_w: { second: 'win_h', label: 'Size', captions: ['W', 'H'] },
  cac_x: { second: 'cac_y', label: 'Area corner', captions: ['X', 'Y'] },
  cac_w: { second: 'cac_h', label: 'Area size', captions: ['W', 'H'] },
};

/** A form's rows: one key, or a pair of keys shown together. */
export function formRows(keys: readonly string[]): string[][] {
  const rows: string[][] = [];
  for (let i = 0; i < keys.length; i++) {
    const key = keys[i]!;
    const pair = PAIRS[key];
    if (pair && keys[i + 1] === pair.second) {
      rows.push([key, pair.second]);
      i++;
    } else {
      rows.push([key]);
    }
  }
  return rows;
}

export function labelOf(code: number, k: StepKey): string {
  return LABELS[`${code}:${k.key}`] ?? k.label;
}

/** Choices that read differently for one type. */
export function choicesOf(code: number, k: StepKey) {
  if (code === 37 && k.key === 'detect_action')
    return [
      { value: 0, label: 'For the colour' },
      { value: 1, label: 'Until it is gone' },
    ];
  return k.choices ?? [];
}

/** The values of the step's form. */
export function stepValues(step: StepState): StepValues {
  const type = stepType(step.type);
  const out: StepValues = {};
  for (const key of type?.keys ?? []) {
    const k = KEY_BY_NAME.get(key);
    if (k) out[key] = valueText(k, step);
  }
  return out;
}

/**
 * The fields of a seqEditAction from a step's form values with some changed: the type and every
 * key of its form. All keys go with every edit: a text key that an edit leaves out is cleared.
 * The template's pixels are left out unless they changed: the state message does not carry them.
 */
export function editFields(type: number, values: StepValues, changes: StepValues): Record<string, string> {
  const all = { ...values, ...changes };
  if (!('img_pixels_hex' in changes)) delete all.img_pixels_hex;
  return { type: String(type), ...all };
}

/** How a step's number field reads what is typed: the command's conversion and clamp. */
export function stepRule(k: StepKey): WholeRule {
  return { min: k.min, max: k.max, conversion: k.conversion === 'int64' ? 'int64' : 'int32' };
}

/** What a value means where the program sets no limit on it, or what a switch leaves to chance. */
export function meaningOf(code: number, key: string, value: string): string {
  const n = Number(value);
  if (key === 'click_use_pos' && POINTER_STEPS.has(code) && value !== 'true') {
    return 'Off: the button acts wherever the pointer is when the step runs. Picking a position turns this on.';
  }
  if (key === 'delay_ms' && (code === 0 || code === 28) && n <= 0) return 'At 0 or below the step does not wait.';
  if (key === 'delay_ms' && code === 11 && n <= 0)
    return 'At 0 or below the key stays down until a release step or the end of the run.';
  if (key === 'type_char_delay_ms' && n <= 0) return 'At 0 or below the whole text is typed at once.';
  if (key === 'loop_count' && n === 0) return '0 repeats without end.';
  if (KEY_BY_NAME.get(key)?.unit === 'ms') return spelledDuration(n);
  return '';
}

const HOUR_MS = 3_600_000;
const DAY_MS = 24 * HOUR_MS;

/** A time of an hour or more in milliseconds, in days, hours and minutes ("That is 2 h 5 min."). */
export function spelledDuration(ms: number): string {
  if (!Number.isFinite(ms) || ms < HOUR_MS) return '';
  const days = Math.floor(ms / DAY_MS);
  const hours = Math.floor((ms % DAY_MS) / HOUR_MS);
  const minutes = Math.floor((ms % HOUR_MS) / 60_000);
  const parts = [
    days ? `${days} ${days === 1 ? 'day' : 'days'}` : '',
    hours ? `${hours} h` : '',
    minutes ? `${minutes} min` : '',
  ];
  return `That is ${parts.filter(Boolean).join(' ')}.`;
}

// ---------------------------------------------------------------- colours

export function hexOf(r: number, g: number, b: number): string {
  const h = (v: number) =>
    (Math.max(0, Math.min(255, Math.trunc(v) || 0)) & 255).toString(16).toUpperCase().padStart(2, '0');
  return `#${h(r)}${h(g)}${h(b)}`;
}

/** "#RGB", "#RRGGBB" or "RRGGBB" as three channels, or null. */
export function parseHex(text: string): [number, number, number] | null {
  let s = text.trim().replace(/^#/, '');
  if (/^[0-9a-fA-F]{3}$/.test(s)) s = s.replace(/./g, (c) => c + c);
  if (!/^[0-9a-fA-F]{6}$/.test(s)) return null;
  const v = parseInt(s, 16);
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
}

// ---------------------------------------------------------------- picks

interface PickResult {
  x: number;
  y: number;
  w?: number;
  h?: number;
  r?: number;
  g?: number;
  b?: number;
}

/** The form values that a pick's result sets. */
export function pickValues(pick: StepPick, result: PickResult): StepValues {
  const s = (v: number | undefined) => String(Math.trunc(Number(v) || 0));
  switch (pick.kind) {
    case 'pos':
      return { [pick.x]: s(result.x), [pick.y]: s(result.y), ...pick.also };
    case 'color': {
      const out: StepValues = { [pick.r]: s(result.r), [pick.g]: s(result.g), [pick.b]: s(result.b) };
      if (pick.x && pick.y) Object.assign(out, { [pick.x]: s(result.x), [pick.y]: s(result.y) });
      return out;
    }
    case 'region':
      return { [pick.x]: s(result.x), [pick.y]: s(result.y), [pick.w]: s(result.w), [pick.h]: s(result.h) };
    case 'image':
      return { img_x: s(result.x), img_y: s(result.y), img_w: s(result.w), img_h: s(result.h) };
  }
}

/**
 * Template pixels (six hex digits per pixel, rows from the top) as RGBA for a canvas, or null when
 * the text does not hold w x h pixels.
 */
export function templateRgba(pixels: string, w: number, h: number): Uint8ClampedArray | null {
  if (!Number.isInteger(w) || !Number.isInteger(h) || w <= 0 || h <= 0 || w * h > 1 << 20) return null;
  if (pixels.length < 6 * w * h || !/^[0-9a-fA-F]*$/.test(pixels)) return null;
  const out = new Uint8ClampedArray(w * h * 4);
  for (let i = 0; i < w * h; i++) {
    out[i * 4] = parseInt(pixels.substr(i * 6, 2), 16);
    out[i * 4 + 1] = parseInt(pixels.substr(i * 6 + 2, 2), 16);
    out[i * 4 + 2] = parseInt(pixels.substr(i * 6 + 4, 2), 16);
    out[i * 4 + 3] = 255;
  }
  return out;
}

// ---------------------------------------------------------------- several steps

export interface Move {
  idx: number;
  dir: number;
}

/** Deletes of the selected steps, the last first, so that each index still names its step. */
export function deleteOrder(selected: Iterable<number>): number[] {
  return [...new Set(selected)].sort((a, b) => b - a);
}

/**
 * The swaps that move every selected step one place up (dir -1) or down (1), nearest to the
 * edge first, or nothing when one of them is already at that edge.
 */
export function shiftMoves(selected: Iterable<number>, dir: -1 | 1, count: number): Move[] {
  const list = [...new Set(selected)].sort((a, b) => (dir < 0 ? a - b : b - a));
  if (list.length === 0) return [];
  const edge = dir < 0 ? 0 : count - 1;
  if (list.some((i) => i === edge || i < 0 || i >= count)) return [];
  return list.map((idx) => ({ idx, dir }));
}

/** The one-place swaps that carry the step at `from` to `to`. */
export function dragMoves(from: number, to: number): Move[] {
  const out: Move[] = [];
  const dir = to > from ? 1 : -1;
  for (let i = from; i !== to; i += dir) out.push({ idx: i, dir });
  return out;
}

/** The selection after a range click: from the anchor to the clicked step. */
export function rangeOf(anchor: number, to: number): number[] {
  const [a, b] = anchor <= to ? [anchor, to] : [to, anchor];
  return Array.from({ length: b - a + 1 }, (_, i) => a + i);
}
