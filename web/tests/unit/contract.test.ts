// The page contract from the page's side, over the shared files in tests/contract/ (see its
// README): the program's own messages go through the page's types and model, and the page's
// command table is written out for the program's dispatcher test.

import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { beforeAll, describe, expect, it } from 'vitest';
import { COMMAND_NAMES, INBOUND_TYPES, decodeInbound, type StateMessage } from '../../src/lib/protocol';
import { commandFields, declaredCommands, declaredType, inboundType, shapeProblems } from './protocol_types';

const contractDir = fileURLToPath(new URL('../../../tests/contract/', import.meta.url));
const readContract = (name: string) => readFileSync(contractDir + name, 'utf8');

const stateText = readContract('state_message.json');
const outbound: unknown[] = JSON.parse(readContract('outbound_messages.json'));

// The page talks through window.chrome.webview; here it is a recorder.
const sent: Record<string, string>[] = [];
beforeAll(() => {
  (globalThis as { window?: unknown }).window = {
    chrome: {
      webview: {
        postMessage: (text: string) => sent.push(JSON.parse(text)),
        addEventListener: () => {},
      },
    },
  };
});

describe('the command table', () => {
  // One command per line, in the program's check order, so that a change reads as a diff.
  const table = COMMAND_NAMES.map((action) => commandFields(action));
  const text = `{"commands":[\n${table.map((c) => JSON.stringify(c)).join(',\n')}\n]}\n`;

  it('lists every command that Commands declares', () => {
    expect([...declaredCommands()].sort()).toEqual([...COMMAND_NAMES].sort());
  });

  it('is the one the program is tested against (tests/contract/commands.json)', () => {
    if (process.env.TAVRIN_UPDATE_CONTRACT) writeFileSync(contractDir + 'commands.json', text);
    expect(text, 'refresh with TAVRIN_UPDATE_CONTRACT=1 npm test and commit the file').toBe(
      readContract('commands.json'),
    );
  });

  it('names the fields of the commands that the page builds itself', () => {
    const byName = new Map(table.map((c) => [c.action, c]));
    expect(byName.get('setOutputCPS')).toEqual({
      action: 'setOutputCPS',
      fields: ['index', 'value'],
      optional: [],
      stepFields: false,
    });
    expect(byName.get('seqEditAction')?.stepFields).toBe(true);
    expect(byName.get('start')?.fields).toEqual([]);
  });
});

describe("the program's state message", () => {
  const state = decodeInbound(JSON.parse(stateText)) as StateMessage;

  it("has exactly the shape of the page's StateMessage type", () => {
    expect(state?.type).toBe('state');
    expect(shapeProblems(state, declaredType('StateMessage'))).toEqual([]);
  });

  it('becomes the page model', async () => {
    const { app, handleMessage } = await import('../../src/lib/app.svelte');
    handleMessage(state);

    expect(app.live).toBe(true);
    // The profile restores its last section, Sequences.
    expect(app.page).toBe('Sequences');
    expect(app.s.running).toBe(true);
    expect(app.s.sessionTime).toBe('1h 2m 5s');
    expect(app.s.outputs.map((o) => [o.name, o.keyName, o.enabled])).toEqual([
      ['Left click ✓', 'Left Mouse', true],
      ['Spam E', 'E', true],
      ['Wheel', 'Wheel Up', false],
    ]);
    expect(app.s.outputs[0]?.clipSnippets.split('\n')).toEqual(['first line', 'second "quoted"\\path']);
    expect(app.s.outputs[0]?.boostActive).toBe(true);
    expect(app.s.config.uiFps).toBe(90);
    expect(app.s.config.ct_accent).toBe('#3366FF');
    expect(app.s.config.windowCpsRules.map((r) => r.pattern)).toEqual(['game.exe', 'browser']);
    expect(app.s.profiles.map((p) => p.name)).toEqual(['Main profile', 'Alt "quoted"']);
    expect(app.s.gameProfiles).toHaveLength(2);
    expect(app.s.appearancePresets.map((p) => p.id)).toEqual(['ap0', 'ap1']);

    const [main, helper, empty] = app.s.seqs;
    expect(main?.actions).toHaveLength(52);
    expect(main?.actions.map((a) => a.type)).toEqual([...Array(52).keys()]);
    expect(main?.actions[22]?.combo_vks).toEqual([
      { vk: 17, name: 'Ctrl' },
      { vk: 16, name: 'Shift' },
      { vk: 83, name: '' },
    ]);
    expect(helper?.name).toBe('Helper "quoted"');
    expect(empty?.actions).toEqual([]);

    // Toasts and the log go to their own lists, not into the model.
    expect(app.toasts.map((t) => [t.msg, t.kind])).toEqual([
      ['Profile saved', 'success'],
      ['Webhook failed:\n404', 'error'],
    ]);
    expect(app.logs.map((l) => l.cat)).toEqual(['SESSION', 'ERROR']);
  });
});

describe('state messages that leave out what did not change', () => {
  const full = decodeInbound(JSON.parse(stateText)) as StateMessage;
  const settle = () => new Promise((resolve) => setTimeout(resolve, 40));

  it('show each figure as the newest message has it, when a value goes back to an earlier one', async () => {
    const { app, handleMessage } = await import('../../src/lib/app.svelte');
    handleMessage(full);
    await settle();
    const [first] = full.outputs;
    // While clicking, the figures flip between two values and only the parts that changed come;
    // one of the two is the value the page had before.
    const a = full.cps;
    const b = a + 1;
    const liveA = first?.liveCPS ?? 0;
    const clicking = (cps: number, total: number, withOutputs: boolean) =>
      ({
        type: 'state',
        running: true,
        cps,
        totalClicks: total,
        ...(withOutputs
          ? { outputs: full.outputs.map((o, i) => (i === 0 ? { ...o, liveCPS: cps === a ? liveA : b } : o)) }
          : {}),
      }) as unknown as StateMessage;
    const seen: [number, number, number | undefined, string | undefined][] = [];
    for (const [cps, total, withOutputs] of [
      [b, 100, true],
      [a, 101, true],
      [b, 102, true],
      [b, 103, false],
      [a, 104, true],
    ] as const) {
      handleMessage(clicking(cps, total, withOutputs));
      await settle();
      seen.push([app.s.cps, app.s.totalClicks, app.s.outputs[0]?.liveCPS, app.s.config.ct_accent]);
    }
    expect(seen).toEqual([
      [b, 100, b, '#3366FF'],
      [a, 101, liveA, '#3366FF'],
      [b, 102, b, '#3366FF'],
      [b, 103, b, '#3366FF'],
      [a, 104, liveA, '#3366FF'],
    ]);
    expect(app.s.outputs[0]?.name).toBe(first?.name);
    // A part that comes again after messages without it is applied as it comes.
    handleMessage({ ...full, outputs: full.outputs.map((o) => ({ ...o, liveCPS: 7 })) });
    await settle();
    expect(app.s.outputs.map((o) => o.liveCPS)).toEqual([7, 7, 7]);
  });
});

describe("the program's other messages", () => {
  const types = outbound.map((m) => (m as { type: string }).type);

  it('are all of types the page takes, each in its declared shape', () => {
    expect(new Set(types).size).toBe(types.length);
    for (const message of outbound) {
      const type = (message as { type: string }).type;
      expect(INBOUND_TYPES, type).toContain(type);
      expect(decodeInbound(message), type).not.toBeNull();
      const declared = inboundType(type);
      expect(declared, type).not.toBeNull();
      expect(shapeProblems(message, declared!), type).toEqual([]);
    }
  });

  it('reach the page model', async () => {
    const { app, handleMessage, startKeyCapture } = await import('../../src/lib/app.svelte');
    const of = (type: string) => decodeInbound(outbound[types.indexOf(type)])!;

    handleMessage(of('latencyStats'));
    expect(app.latency?.jitterScore).toBe(80);
    handleMessage(of('latencyProfileResult'));
    expect(app.latencyProfile?.avgUs).toBe(1012.35);
    handleMessage(of('seqSignal'));
    expect(app.countdownEnd).toBeGreaterThan(0);
    // The step editor takes the answer to the test it is waiting for.
    const { steps } = await import('../../src/steps/steps.svelte');
    steps.test = { seq: 'a1', idx: 0, kind: 'color' };
    handleMessage(of('colorTestResult'));
    expect(steps.test).toBeNull();
    expect(Object.values(steps.results)).toHaveLength(1);
    // Replies that sections asked for are kept, newest of each.
    for (const type of ['cfgSnapshots', 'monitorList', 'seqActivityOsd'] as const) {
      handleMessage(of(type));
      expect(app.replies[type], type).toEqual(of(type));
    }

    // Every type the page takes has a part of the page that handles it.
    const { handles } = await import('../../src/lib/inbound');
    expect(INBOUND_TYPES.filter((type) => !handles(type))).toEqual([]);

    // A captured key completes the capture the page asked for with the setting's command.
    startKeyCapture(
      { field: 'pause', intent: { kind: 'setter', action: 'setSeqPauseHotkey' } },
      { target: 'generic', index: 0 },
    );
    sent.length = 0;
    handleMessage(of('keyCaptured'));
    expect(app.capture).toBeNull();
    expect(sent).toEqual([{ action: 'setSeqPauseHotkey', value: '119' }]);
  });
});
