import { describe, expect, it } from 'vitest';
import type { StateMessage } from '../../src/lib/protocol';
import { defaultState } from '../../src/lib/defaults';
import {
  MAX_TOASTS,
  TOAST_LIFE_MS,
  accentColor,
  addToasts,
  captureFollowUp,
  ageToasts,
  foldPending,
  frameInterval,
  patch,
  patchChanged,
  safeColor,
  contrast,
  textOn,
} from '../../src/lib/reducers';

describe('patch', () => {
  it('updates values in place and keeps the objects of unchanged rows', () => {
    const target = {
      rows: [
        { id: 1, v: 'a' },
        { id: 2, v: 'b' },
      ],
      n: 1,
    };
    const row0 = target.rows[0];
    const row1 = target.rows[1];
    const out = patch(target, {
      rows: [
        { id: 1, v: 'a' },
        { id: 2, v: 'c' },
      ],
      n: 2,
    });
    expect(out).toBe(target);
    expect(target.rows[0]).toBe(row0);
    expect(target.rows[1]).toBe(row1);
    expect(target).toEqual({
      rows: [
        { id: 1, v: 'a' },
        { id: 2, v: 'c' },
      ],
      n: 2,
    });
  });

  it('grows, shrinks and drops keys the source lacks', () => {
    const target: Record<string, unknown> = { list: [1, 2, 3], opt: 'x', keep: { a: 1 } };
    patch(target, { list: [9], keep: { a: 1, b: 2 } });
    expect(target).toEqual({ list: [9], keep: { a: 1, b: 2 } });
    patch(target, { list: [9, 8, 7], keep: null });
    expect(target).toEqual({ list: [9, 8, 7], keep: null });
  });
});

describe('patchChanged', () => {
  // The model as reactive proxies see it, one proxy per object: every property read is noted.
  function counted<T extends object>(value: T, reads: string[], path = '', seen = new Map<object, object>()): T {
    const known = seen.get(value);
    if (known) return known as T;
    const wrapped = new Proxy(value, {
      get(t, key, r) {
        const v = Reflect.get(t, key, r);
        if (typeof key !== 'string') return v;
        reads.push(path + key);
        return typeof v === 'object' && v !== null ? counted(v, reads, `${path}${key}.`, seen) : v;
      },
    });
    seen.set(value, wrapped);
    return wrapped;
  }

  it('reads and writes only where the message differs from the last one', () => {
    const prev = {
      cps: 1,
      outputs: [
        { name: 'a', live: 1 },
        { name: 'b', live: 2 },
      ],
      config: { x: 1, list: [1, 2] },
    };
    const next = {
      cps: 2,
      outputs: [
        { name: 'a', live: 1 },
        { name: 'b', live: 3 },
      ],
      config: { x: 1, list: [1, 2] },
    };
    const model = structuredClone(prev);
    const reads: string[] = [];
    patchChanged(counted(model, reads), next, prev);
    expect(model).toEqual(next);
    expect(new Set(reads)).toEqual(new Set(['cps', 'outputs', 'outputs.1', 'outputs.1.live']));
  });

  it('ends where a full patch ends when the shape changes', () => {
    const cases: [unknown, unknown][] = [
      [
        { list: [1, 2, 3], keep: { a: 1 } },
        { list: [9], keep: { a: 1, b: 2 } },
      ],
      [
        { list: [9], keep: { a: 1, b: 2 } },
        { list: [9, 8, 7], keep: null },
      ],
      [{ opt: 'x', rows: [{ id: 1 }] }, { rows: [{ id: 1, v: 'new' }, { id: 2 }] }],
      [{ v: null }, { v: { a: [1] } }],
    ];
    for (const [prev, next] of cases) {
      const model = structuredClone(prev) as Record<string, unknown>;
      patchChanged(model, next, prev);
      expect(model).toEqual(next);
    }
  });
});

describe('toasts', () => {
  const entry = (msg: string, type = 'success') => ({ msg, type, alpha: 1 }) as never;

  it('keeps the newest five', () => {
    const list = addToasts(
      [],
      ['a', 'b', 'c', 'd', 'e', 'f'].map((m) => entry(m)),
    );
    expect(list.map((t) => t.msg)).toEqual(['b', 'c', 'd', 'e', 'f']);
    expect(list).toHaveLength(MAX_TOASTS);
  });

  it('go by themselves once they have been in sight long enough, an error later than a success', () => {
    let list = addToasts([], [entry('Saved'), entry('Import failed', 'error')]);
    const always = () => true;
    list = ageToasts(list, TOAST_LIFE_MS.success, always);
    expect(list.map((t) => t.msg)).toEqual(['Import failed']);
    expect(TOAST_LIFE_MS.error).toBeGreaterThan(TOAST_LIFE_MS.success);
    list = ageToasts(list, TOAST_LIFE_MS.error - TOAST_LIFE_MS.success - 1, always);
    expect(list).toHaveLength(1);
    list = ageToasts(list, 1, always);
    expect(list).toEqual([]);
  });

  it('count only the time they are in sight', () => {
    const list = addToasts([], [entry('Import failed', 'error'), entry('Saved')]);
    // The window away for a minute: nothing goes, and the same list comes back.
    expect(ageToasts(list, 60_000, () => false)).toBe(list);
    // Only the toast in sight ages.
    const aged = ageToasts(list, TOAST_LIFE_MS.error, (t) => t.msg === 'Import failed');
    expect(aged.map((t) => t.msg)).toEqual(['Saved']);
    expect(aged[0]?.shownMs).toBe(0);
  });

  it('shows a toast said again once, at its newest place, with its time started again', () => {
    const stop = entry('EMERGENCY STOP ACTIVATED!', 'error');
    let list = addToasts([], [stop, entry('Macro stopped', 'warning')]);
    list = ageToasts(list, 5000, () => true);
    list = addToasts(list, [stop, stop]);
    list = addToasts(list, [entry('Macro stopped', 'warning'), stop]);
    expect(list.map((t) => [t.msg, t.shownMs])).toEqual([
      ['Macro stopped', 0],
      ['EMERGENCY STOP ACTIVATED!', 0],
    ]);
    // The same words of another kind are another toast.
    list = addToasts(list, [entry('Macro stopped', 'info')]);
    expect(list).toHaveLength(3);
  });

  it('treats unknown kinds as info and skips malformed entries', () => {
    const list = addToasts([], [{ msg: 'x', type: 'weird' }, null, { type: 'error' }] as never);
    expect(list).toHaveLength(1);
    expect(list[0]?.kind).toBe('info');
    expect(addToasts(list, undefined)).toBe(list);
  });
});

describe('frame pacing', () => {
  const msg = (over: Partial<StateMessage>): StateMessage => ({ ...defaultState(), ...over });

  it('folds skipped messages: newest state, every toast, newest log', () => {
    const a = msg({
      cps: 1,
      toasts: [{ msg: 'one', type: 'info', alpha: 1 }],
      logs: [{ ts: '1', cat: 'INFO', msg: 'old' }],
    });
    const b = msg({ cps: 2, toasts: [{ msg: 'two', type: 'info', alpha: 1 }] });
    const folded = foldPending(foldPending(null, a), b);
    expect(folded.cps).toBe(2);
    expect(folded.toasts.map((t) => t.msg)).toEqual(['one', 'two']);
    expect(folded.logs?.[0]?.msg).toBe('old');
    const c = msg({ logs: [{ ts: '2', cat: 'INFO', msg: 'new' }] });
    expect(foldPending(folded, c).logs?.[0]?.msg).toBe('new');
  });

  it('keeps the parts of a waiting message that the newer one left out', () => {
    const seqs = [{ id: 's1' }] as unknown as StateMessage['seqs'];
    const a = msg({ cps: 1, seqs });
    const b: Partial<StateMessage> = msg({ cps: 2 });
    delete b.seqs;
    const folded = foldPending(foldPending(null, a), b as StateMessage);
    expect(folded.cps).toBe(2);
    expect(folded.seqs).toBe(seqs);
  });

  it('limits the frame rate to 10..360 with 60 by default', () => {
    expect(frameInterval(60)).toBeCloseTo(16.67, 1);
    expect(frameInterval(1)).toBe(100);
    expect(frameInterval(1000)).toBeCloseTo(1000 / 360);
    expect(frameInterval(undefined)).toBeCloseTo(1000 / 60);
  });
});

describe('key capture follow-up', () => {
  it('turns a reported key into the setting command', () => {
    expect(captureFollowUp({ kind: 'setter', action: 'setSeqPauseHotkey' }, 119, 'F8')).toEqual({
      action: 'setSeqPauseHotkey',
      fields: { value: '119' },
    });
    expect(captureFollowUp({ kind: 'seqTrigger', id: 's1' }, 65, 'A')).toEqual({
      action: 'seqSetTrigger',
      fields: { id: 's1', vk: '65', vk_name: 'A' },
    });
    expect(captureFollowUp({ kind: 'outputLock', index: 2 }, 20, 'CapsLock')).toEqual({
      action: 'setOutputLockKey',
      fields: { index: '2', value: '20' },
    });
  });

  it('sets nothing for Esc (code 0) or keys the program stored itself', () => {
    expect(captureFollowUp({ kind: 'setter', action: 'setSeqPauseHotkey' }, 0, '')).toBeNull();
    expect(captureFollowUp({ kind: 'stored' }, 65, 'A')).toBeNull();
    expect(
      captureFollowUp(
        { kind: 'stepKey', fields: { id: 's1', idx: '0', type: '10' }, key: 'vk', nameKey: 'vk_name' },
        0,
        '',
      ),
    ).toBeNull();
  });

  it("puts a step's key into an edit of the step, and adds a key to a combination", () => {
    const fields = { id: 's1', idx: '3', type: '51', proc_name: 'game' };
    expect(captureFollowUp({ kind: 'stepKey', fields, key: 'proc_win_vk' }, 9, 'Tab')).toEqual({
      action: 'seqEditAction',
      fields: { ...fields, proc_win_vk: '9' },
    });
    expect(captureFollowUp({ kind: 'stepKey', fields, key: 'vk', nameKey: 'vk_name' }, 65, 'A')?.fields).toMatchObject({
      vk: '65',
      vk_name: 'A',
    });
    const combo = [{ vk: 17, name: 'Ctrl' }];
    const sent = captureFollowUp({ kind: 'stepCombo', fields: { id: 's1', idx: '0', type: '22' }, combo }, 65, 'A');
    expect(JSON.parse((sent?.fields as Record<string, string>).combo_vks_json!)).toEqual([
      { vk: 17, name: 'Ctrl' },
      { vk: 65, name: 'A' },
    ]);
    expect(combo).toHaveLength(1);
  });
});

describe('helpers', () => {
  it('lets only hex colours through to CSS', () => {
    expect(safeColor('#ff0000', '#000')).toBe('#ff0000');
    for (const bad of ['red', 'url(x)', '#12345', '#fff;background:url(x)', 12, null]) {
      expect(safeColor(bad, '#000')).toBe('#000');
    }
  });

  it('builds the default accent and clamps channels', () => {
    expect(accentColor(0.3, 0.6, 1)).toBe('#4d99ff');
    expect(accentColor(2, -1, 'x')).toBe('#ff00ff');
  });
});

describe('textOn', () => {
  it('picks the text colour that reads at 4.5:1 or better on the accent', () => {
    const cases: [string, string][] = [
      ['#4d99ff', '#0e1218'], // the default accent: white would be 2.9:1
      ['#ffd633', '#0e1218'],
      ['#1a2673', '#ffffff'],
      ['#9933e6', '#ffffff'],
    ];
    for (const [accent, text] of cases) {
      expect(textOn(accent), accent).toBe(text);
      expect(contrast(accent, textOn(accent)), accent).toBeGreaterThanOrEqual(4.5);
    }
    expect(contrast('#ffffff', '#4d99ff')).toBeLessThan(3);
  });
});
