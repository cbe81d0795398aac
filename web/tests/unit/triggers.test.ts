import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { TriggerStateMessage } from '../../src/lib/protocol';
import { b64ToUtf8, utf8ToB64 } from '../../src/lib/b64';
import {
  chordList,
  colourNear,
  conditionOf,
  evaluate,
  needsDesktop,
  newTrigger,
  pixelsField,
  readTriggers,
  type Trigger,
} from '../../src/lib/triggers';
import {
  onTriggerState,
  onTriggersData,
  changeTriggers,
  resetTriggers,
  saveTriggers,
  tick,
  triggers,
} from '../../src/lib/trigger_runner.svelte';

const desk = (over: Partial<TriggerStateMessage> = {}): TriggerStateMessage => ({
  type: 'triggerState',
  fgTitle: '',
  idleSec: 0,
  titles: [],
  pixels: [],
  ...over,
});
const at = (h: number, m: number) => new Date(2026, 11, 14, h, m, 30);

describe('trigger conditions', () => {
  const cases: {
    name: string;
    t: Partial<Trigger> & Pick<Trigger, 'kind'>;
    d: TriggerStateMessage | null;
    now?: Date;
    want: boolean | null;
  }[] = [
    {
      name: 'title anywhere, any case',
      t: { kind: 'window', title: 'notepad' },
      d: desk({ titles: ['Untitled - NotePad'] }),
      want: true,
    },
    {
      name: 'title only in front, but behind',
      t: { kind: 'window', title: 'pad', foreground: true },
      d: desk({ fgTitle: 'Terminal', titles: ['Notepad'] }),
      want: false,
    },
    {
      name: 'title only in front, in front',
      t: { kind: 'window', title: 'pad', foreground: true },
      d: desk({ fgTitle: 'Notepad' }),
      want: true,
    },
    { name: 'empty title never matches', t: { kind: 'window', title: '  ' }, d: desk({ titles: ['x'] }), want: false },
    { name: 'window without a report', t: { kind: 'window', title: 'x' }, d: null, want: null },
    { name: 'idle reached', t: { kind: 'idle', idleSec: 60 }, d: desk({ idleSec: 60 }), want: true },
    { name: 'idle not reached', t: { kind: 'idle', idleSec: 60 }, d: desk({ idleSec: 59 }), want: false },
    {
      name: 'pixel within tolerance',
      t: { kind: 'pixel', x: 5, y: 6, hex: '#102030', tolerance: 3 },
      d: desk({ pixels: [{ x: 5, y: 6, hex: '#13201D' }] }),
      want: false,
    },
    {
      name: 'pixel exact, lower case',
      t: { kind: 'pixel', x: 5, y: 6, hex: '#a0b0c0', tolerance: 0 },
      d: desk({ pixels: [{ x: 5, y: 6, hex: '#A0B0C0' }] }),
      want: true,
    },
    {
      name: 'pixel not reported',
      t: { kind: 'pixel', x: 1, y: 1 },
      d: desk({ pixels: [{ x: 5, y: 6, hex: '#000000' }] }),
      want: null,
    },
    {
      name: 'time matches without a report',
      t: { kind: 'time', hour: 9, minute: 5 },
      d: null,
      now: at(9, 5),
      want: true,
    },
    { name: 'time a minute later', t: { kind: 'time', hour: 9, minute: 5 }, d: null, now: at(9, 6), want: false },
    { name: 'chords run in the program', t: { kind: 'chord', vk: 65 }, d: desk(), want: null },
    { name: 'disabled', t: { kind: 'idle', idleSec: 0, enabled: false }, d: desk(), want: null },
    { name: 'no sequence', t: { kind: 'idle', idleSec: 0, seqId: '' }, d: desk(), want: null },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const t = newTrigger(c.t.kind, 's1', c.t);
      expect(conditionOf(t, c.d, c.now ?? at(12, 0))).toBe(c.want);
    });
  }

  it('compares colours channel by channel', () => {
    expect(colourNear('#102030', '#132d30', 3)).toBe(false);
    expect(colourNear('#102030', '#131d33', 3)).toBe(true);
    expect(colourNear('#102030', 'nonsense', 255)).toBe(false);
  });
});

describe('evaluation passes', () => {
  const w = newTrigger('window', 's1', { id: 'w', title: 'Game' });
  it('fires when the condition turns true, once, and again after it was false', () => {
    let last = new Map<string, boolean>();
    const pass = (titles: string[]) => {
      const r = evaluate([w], last, desk({ titles }), at(12, 0));
      last = r.last;
      return r.fire.map((t) => t.id);
    };
    expect(pass(['Other'])).toEqual([]);
    expect(pass(['Game window'])).toEqual(['w']);
    expect(pass(['Game window'])).toEqual([]);
    expect(pass([])).toEqual([]);
    expect(pass(['Game'])).toEqual(['w']);
  });

  it('takes a first true as the baseline, so a window already open does not start a sequence', () => {
    const r = evaluate([w], new Map(), desk({ titles: ['Game'] }), at(12, 0));
    expect(r.fire).toEqual([]);
    expect(r.last.get('w')).toBe(true);
  });

  it("keeps a desktop trigger's state across a pass that cannot judge it", () => {
    const t = newTrigger('time', 's2', { id: 't', hour: 12, minute: 0 });
    const first = evaluate([w, t], new Map(), desk({ titles: [] }), at(11, 59));
    const timeOnly = evaluate([w, t], first.last, null, at(12, 0));
    expect(timeOnly.fire.map((x) => x.id)).toEqual(['t']);
    expect(timeOnly.last.get('w')).toBe(false);
    expect(evaluate([w, t], timeOnly.last, desk({ titles: ['Game'] }), at(12, 0)).fire.map((x) => x.id)).toEqual(['w']);
  });
});

describe('what the program is told', () => {
  const list = [
    newTrigger('pixel', 's1', { x: 10, y: 20 }),
    newTrigger('pixel', 's2', { x: 10, y: 20 }),
    newTrigger('pixel', 's3', { x: 30, y: 40 }),
    newTrigger('pixel', 's4', { x: 50, y: 60, enabled: false }),
    newTrigger('chord', 's5', { ctrl: true, shift: false, alt: true, vk: 65 }),
    newTrigger('chord', 's6', { vk: 0 }),
    newTrigger('chord', '', { vk: 66 }),
  ];
  it('asks for each wanted pixel once, "x,y" joined by ";"', () => {
    expect(pixelsField(list)).toBe('10,20;30,40');
  });
  it('hands over only chords with a key and a sequence', () => {
    expect(chordList(list)).toEqual([{ ctrl: true, shift: false, alt: true, vk: 65, seqId: 's5' }]);
  });
  it('needs the desktop only for enabled window, idle or pixel triggers', () => {
    expect(needsDesktop([newTrigger('time', 's'), newTrigger('chord', 's', { vk: 65 })])).toBe(false);
    expect(needsDesktop([newTrigger('idle', 's', { enabled: false })])).toBe(false);
    expect(needsDesktop([newTrigger('idle', 's')])).toBe(true);
  });
  it('reads a stored list back, dropping what is not a trigger and mending wrong types', () => {
    const stored = [
      newTrigger('idle', 's1', { idleSec: 42 }),
      { kind: 'bogus', id: 'x' },
      7,
      { kind: 'window', id: 'w2', title: 5 },
    ];
    const back = readTriggers(JSON.parse(JSON.stringify(stored)));
    expect(back.map((t) => t.kind)).toEqual(['idle', 'window']);
    expect(back[0]?.idleSec).toBe(42);
    expect(back[1]?.title).toBe('');
  });
});

describe('the trigger runner against the program', () => {
  let sent: Record<string, string>[] = [];
  beforeEach(() => {
    sent = [];
    (globalThis as unknown as { window: unknown }).window = {
      chrome: { webview: { postMessage: (t: string) => sent.push(JSON.parse(t)), addEventListener: () => {} } },
    };
    resetTriggers();
  });
  afterEach(() => {
    delete (globalThis as unknown as { window?: unknown }).window;
  });

  it('restores the stored list, hands its chords over, polls the desktop and runs the sequence', () => {
    const stored = [
      newTrigger('window', 'seqA', { id: 'w', title: 'Calc' }),
      newTrigger('chord', 'seqB', { vk: 0x70, ctrl: true }),
    ];
    onTriggersData(utf8ToB64(JSON.stringify(stored)));
    expect(triggers.list.map((t) => t.id)).toEqual(['w', stored[1]!.id]);
    const chords = sent.find((m) => m.action === 'setTriggerChords');
    expect(JSON.parse(b64ToUtf8(chords!.b64!)!)).toEqual([
      { ctrl: true, shift: false, alt: false, vk: 0x70, seqId: 'seqB' },
    ]);

    sent = [];
    tick(at(12, 0));
    expect(sent).toEqual([{ action: 'evalTriggers', pixels: '' }]);
    onTriggerState(desk({ titles: [] }), at(12, 0));
    onTriggerState(desk({ titles: ['Calculator'] }), at(12, 0));
    onTriggerState(desk({ titles: ['Calculator'] }), at(12, 0));
    expect(sent.filter((m) => m.action === 'seqRun')).toEqual([{ action: 'seqRun', id: 'seqA' }]);
  });

  it('saves only a changed list, or on demand once the stored one is known', () => {
    saveTriggers(true);
    expect(sent).toEqual([]);
    onTriggersData('');
    sent = [];
    saveTriggers();
    expect(sent).toEqual([]);
    changeTriggers([newTrigger('idle', 's1', { id: 'i' })]);
    expect(sent.map((m) => m.action)).toEqual(['setTriggerChords']);
    saveTriggers();
    saveTriggers();
    const saves = sent.filter((m) => m.action === 'saveTriggers');
    expect(saves).toHaveLength(1);
    expect((JSON.parse(b64ToUtf8(saves[0]!.b64!)!) as Trigger[])[0]?.id).toBe('i');
    saveTriggers(true);
    expect(sent.filter((m) => m.action === 'saveTriggers')).toHaveLength(2);
  });

  it('never writes back a stored list it could not read whole, and asks for it to be kept aside', () => {
    const cases: { name: string; stored: string }[] = [
      { name: 'an element that is no trigger', stored: JSON.stringify([newTrigger('idle', 's1', { id: 'i' }), 7]) },
      {
        name: 'a key of the wrong type',
        stored: JSON.stringify([{ ...newTrigger('idle', 's1', { id: 'i' }), idleSec: 'soon' }]),
      },
      { name: 'not a list', stored: JSON.stringify({ id: 'i', kind: 'idle' }) },
      { name: 'not JSON', stored: '[{"id":' },
    ];
    for (const c of cases) {
      resetTriggers();
      onTriggersData(utf8ToB64(c.stored));
      sent = [];
      saveTriggers(true);
      expect(sent, c.name).toEqual([]);
      changeTriggers([newTrigger('idle', 's1', { id: 'j' })]);
      saveTriggers(true);
      const saves = sent.filter((m) => m.action === 'saveTriggers');
      expect(
        saves.map((m) => m.setAside),
        c.name,
      ).toEqual(['true']);
      changeTriggers([newTrigger('idle', 's1', { id: 'k' })]);
      saveTriggers();
      expect(
        sent.filter((m) => m.action === 'saveTriggers').map((m) => m.setAside),
        c.name,
      ).toEqual(['true', undefined]);
    }
  });

  it('does not poll the desktop without a trigger that needs it', () => {
    onTriggersData(utf8ToB64(JSON.stringify([newTrigger('time', 's', { hour: 3, minute: 0 })])));
    sent = [];
    tick(at(12, 0));
    expect(sent).toEqual([]);
  });
});
