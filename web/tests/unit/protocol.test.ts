import { describe, expect, it } from 'vitest';
import {
  COMMAND_NAMES,
  INBOUND_TYPES,
  PAGE_INDEX,
  STARTUP_COMMANDS,
  decodeInbound,
  delayCountdownMs,
  encodeCommand,
  pageNameOf,
} from '../../src/lib/protocol';

describe('commands', () => {
  it('lists 201 distinct commands and 28 message types', () => {
    expect(COMMAND_NAMES).toHaveLength(201);
    expect(new Set(COMMAND_NAMES).size).toBe(201);
    expect(INBOUND_TYPES).toHaveLength(28);
    expect(new Set(INBOUND_TYPES).size).toBe(28);
  });

  it('starts up with the six requests in order', () => {
    expect(STARTUP_COMMANDS).toEqual([
      'pageReady',
      'loadStats',
      'getCustomFont',
      'getUiPrefs',
      'getTriggers',
      'getSequences',
    ]);
  });

  it('sends every field value as text', () => {
    const cases: [string, unknown][] = [
      [encodeCommand('setOutputCPS', { index: 2, value: 12.5 }), { action: 'setOutputCPS', index: '2', value: '12.5' }],
      [
        encodeCommand('setOutputEnabled', { index: 0, value: false }),
        { action: 'setOutputEnabled', index: '0', value: 'false' },
      ],
      [
        encodeCommand('seqMoveAction', { id: 'a', idx: 3, dir: -1 }),
        { action: 'seqMoveAction', id: 'a', idx: '3', dir: '-1' },
      ],
      [encodeCommand('startResize', { dir: 8 }), { action: 'startResize', dir: '8' }],
      [encodeCommand('start', {}), { action: 'start' }],
      [encodeCommand('addOutput', { name: undefined }), { action: 'addOutput' }],
      [
        encodeCommand('setOutputCPS', { index: 0, value: Number.NaN }),
        { action: 'setOutputCPS', index: '0', value: '0' },
      ],
    ];
    for (const [text, want] of cases) {
      const parsed = JSON.parse(text) as Record<string, unknown>;
      expect(parsed).toEqual(want);
      for (const v of Object.values(parsed)) expect(typeof v).toBe('string');
    }
  });

  it('keeps hostile text intact and cannot be given a second action', () => {
    const name = '"},{"action":"stop"}</script>\u2028\n\\';
    const fields = { id: 'x', name, action: 'stop' } as unknown as { id: string; name: string };
    const parsed = JSON.parse(encodeCommand('seqRename', fields));
    expect(parsed).toEqual({ action: 'seqRename', id: 'x', name });
  });
});

describe('inbound messages', () => {
  it('accepts known types as objects or JSON text and drops the rest', () => {
    expect(decodeInbound({ type: 'keyCaptured', vk: 65, name: 'A' })?.type).toBe('keyCaptured');
    expect(decodeInbound('{"type":"seqSignal","toasts":[]}')?.type).toBe('seqSignal');
    for (const bad of [null, 3, 'nope', '[1]', [], {}, { type: 'mystery' }, { type: 7 }]) {
      expect(decodeInbound(bad)).toBeNull();
    }
  });

  it('reads the delay countdown of a seqSignal', () => {
    expect(delayCountdownMs({ type: 'seqSignal', toasts: ['__delay_countdown__:1500'] })).toBe(1500);
    expect(delayCountdownMs({ type: 'seqSignal', toasts: ['__delay_countdown__:0'] })).toBeNull();
    expect(delayCountdownMs({ type: 'seqSignal', toasts: ['hello'] })).toBeNull();
    expect(delayCountdownMs({ type: 'seqSignal' } as never)).toBeNull();
  });

  it('maps page numbers to section names', () => {
    expect(pageNameOf(PAGE_INDEX.Settings)).toBe('Settings');
    expect(pageNameOf(7)).toBe('Logs');
    for (const gap of [4, 8, 9, -1, 12]) expect(pageNameOf(gap)).toBeNull();
  });
});
