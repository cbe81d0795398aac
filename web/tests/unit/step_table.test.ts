// The step editor's table against the program: its keys are the step commands' keys, each type's
// form shows only keys that an edit of that type reads and the state message carries, and the
// helpers build the commands the program expects.

import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import type { StateMessage, StepState } from '../../src/lib/protocol';
import { CATEGORIES, KEY_BY_NAME, STEP_KEYS, STEP_TYPES, findTypes } from '../../src/steps/step_table';
import {
  deleteOrder,
  dragMoves,
  editFields,
  hexOf,
  parseHex,
  pickValues,
  rangeOf,
  shiftMoves,
  stepValues,
  templateRgba,
} from '../../src/steps/step_form';

const contractDir = fileURLToPath(new URL('../../../tests/contract/', import.meta.url));
const program: { keys: string[]; types: string[][] } = JSON.parse(readFileSync(contractDir + 'step_keys.json', 'utf8'));
const types: {
  types: { code: number; name: string; edit: string[] }[];
  limits: { key: string; edit: (number | null)[] }[];
} = JSON.parse(readFileSync(contractDir + 'step_types.json', 'utf8'));
const state: StateMessage = JSON.parse(readFileSync(contractDir + 'state_message.json', 'utf8'));
// The contract's rich sequence holds one step of every type.
const sample = new Map<number, StepState>();
for (const q of state.seqs) for (const s of q.actions) if (!sample.has(s.type)) sample.set(s.type, s);

describe('the step table', () => {
  it('has every key of the step commands once, in their order', () => {
    expect(STEP_KEYS.map((k) => k.key)).toEqual(program.keys);
  });

  it('has a form for each of the 52 types, by code', () => {
    expect(STEP_TYPES.map((t) => t.code)).toEqual(program.types.map((_, code) => code));
    expect(new Set(STEP_TYPES.map((t) => t.name)).size).toBe(52);
  });

  it("names each type as the program's type table does", () => {
    expect(STEP_TYPES.map((t) => t.name)).toEqual(types.types.map((t) => t.name));
  });

  it('shows for each type only keys its edit reads and the state message carries, each once', () => {
    for (const t of STEP_TYPES) {
      const reads = new Set(program.types[t.code]);
      const step = sample.get(t.code)!;
      expect(step, t.name).toBeDefined();
      expect(new Set(t.keys).size, t.name).toBe(t.keys.length);
      for (const key of t.keys) {
        const k = KEY_BY_NAME.get(key)!;
        expect(k, `${t.name} ${key}`).toBeDefined();
        expect(reads.has(key), `${t.name} shows ${key}, which its edit does not read`).toBe(true);
        if (k.control !== 'part')
          expect(step[k.stateKey ?? key], `${t.name} ${key} is not in the state message`).toBeDefined();
      }
    }
  });

  it('reaches every key from some form, and each part from its control', () => {
    const shown = new Set(STEP_TYPES.flatMap((t) => t.keys));
    for (const k of STEP_KEYS) if (k.key !== 'type') expect(shown.has(k.key), k.key).toBe(true);
    for (const t of STEP_TYPES) {
      for (const key of t.keys) {
        const k = KEY_BY_NAME.get(key)!;
        for (const part of [k.nameKey, k.green, k.blue]) if (part) expect(t.keys, `${t.name} ${key}`).toContain(part);
      }
    }
  });

  it('writes picks only into keys of the form', () => {
    for (const t of STEP_TYPES) {
      for (const pick of t.picks) {
        const keys =
          pick.kind === 'image'
            ? ['img_x', 'img_y', 'img_w', 'img_h']
            : Object.keys(pickValues(pick, { x: 1, y: 2, w: 3, h: 4, r: 5, g: 6, b: 7 }));
        for (const key of keys) expect(t.keys, `${t.name} ${pick.kind}`).toContain(key);
      }
    }
  });

  it('bounds each number as the step commands do, no more and no less', () => {
    const edit = new Map(types.limits.map((l) => [l.key, l.edit]));
    for (const k of STEP_KEYS) {
      if (k.control !== 'number' && k.control !== 'part' && k.control !== 'color') continue;
      const [min, max] = edit.get(k.key) ?? [null, null];
      expect([k.min ?? null, k.max ?? null], k.key).toEqual([min ?? null, max ?? null]);
    }
  });

  it('finds types by any of their words and keeps the picker groups', () => {
    expect(findTypes('').length).toBe(52);
    expect(findTypes('colour wait').map((t) => t.name)).toEqual(['WaitForColor']);
    expect(findTypes('KEY').map((t) => t.name)).toEqual(['KeyPress', 'KeyDown', 'KeyUp', 'MultiKeyCombo']);
    expect(findTypes('nothing like this')).toEqual([]);
    const order = findTypes('').map((t) => CATEGORIES.indexOf(t.category));
    expect(order).toEqual([...order].sort((a, b) => a - b));
  });
});

describe('step edits', () => {
  const webhook = sample.get(18)!;

  it('send the type and every key of the form, so that no text key is cleared by leaving it out', () => {
    const fields = editFields(webhook.type, stepValues(webhook), { wh_message: 'done' });
    expect(fields).toEqual({ type: '18', wh_url: String(webhook.wh_url), wh_message: 'done' });
  });

  it('read the typed text under its command key and combinations as the JSON the program parses', () => {
    expect(stepValues(sample.get(13)!).text).toBe(sample.get(13)!.text_to_type);
    const combo = JSON.parse(stepValues(sample.get(22)!).combo_vks_json!);
    expect(combo).toEqual(sample.get(22)!.combo_vks);
    expect(stepValues(sample.get(1)!)).toMatchObject({ absolute_pos: expect.stringMatching(/^(true|false)$/) });
  });

  it('leave the template out unless it changed: the state message never carries it', () => {
    const image = sample.get(15)!;
    expect(editFields(15, stepValues(image), { img_x: '5' })).not.toHaveProperty('img_pixels_hex');
    expect(editFields(15, stepValues(image), { img_pixels_hex: 'FF0000' }).img_pixels_hex).toBe('FF0000');
  });
});

describe('several steps', () => {
  it('delete the last first and move nothing past an edge', () => {
    expect(deleteOrder([1, 4, 2, 4])).toEqual([4, 2, 1]);
    expect(shiftMoves([3, 1], -1, 5)).toEqual([
      { idx: 1, dir: -1 },
      { idx: 3, dir: -1 },
    ]);
    expect(shiftMoves([3, 1], 1, 5)).toEqual([
      { idx: 3, dir: 1 },
      { idx: 1, dir: 1 },
    ]);
    expect(shiftMoves([0, 2], -1, 5)).toEqual([]);
    expect(shiftMoves([4], 1, 5)).toEqual([]);
  });

  it('carry a dragged step with one-place swaps that leave the others in order', () => {
    const apply = (list: string[], from: number, to: number) => {
      const out = [...list];
      for (const m of dragMoves(from, to)) [out[m.idx], out[m.idx + m.dir]] = [out[m.idx + m.dir]!, out[m.idx]!];
      return out.join('');
    };
    expect(apply([...'abcde'], 0, 3)).toBe('bcdae');
    expect(apply([...'abcde'], 4, 1)).toBe('aebcd');
    expect(dragMoves(2, 2)).toEqual([]);
    expect(rangeOf(5, 2)).toEqual([2, 3, 4, 5]);
  });
});

describe('colours and templates', () => {
  it('write and read colours as #RRGGBB', () => {
    expect(hexOf(255, 8, 0)).toBe('#FF0800');
    expect(parseHex('#ff0800')).toEqual([255, 8, 0]);
    expect(parseHex('0a0')).toEqual([0, 170, 0]);
    for (const bad of ['', '#12345', 'zzzzzz', '#1234567']) expect(parseHex(bad), bad).toBeNull();
  });

  it('draw a template only when its text holds every pixel', () => {
    expect(Array.from(templateRgba('FF000000FF00', 2, 1)!)).toEqual([255, 0, 0, 255, 0, 255, 0, 255]);
    expect(templateRgba('FF0000', 2, 1)).toBeNull();
    expect(templateRgba('GG000000FF00', 2, 1)).toBeNull();
    expect(templateRgba('', 0, 0)).toBeNull();
  });
});
