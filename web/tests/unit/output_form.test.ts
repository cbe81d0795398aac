import { describe, expect, it } from 'vitest';
import type { OutputState } from '../../src/lib/protocol';
import { DRAFT_MS, OUTPUT_GROUPS, groupCommand, settleDrafts, type Drafts } from '../../src/lib/output_form';
import { commandFields } from './protocol_types';

function output(over: Partial<OutputState> = {}): OutputState {
  return {
    index: 2,
    burstEnabled: false,
    burstCount: 5,
    burstCps: 20,
    boostKey: 0,
    boostEnabled: false,
    boostCps: 30,
    sequenceEnabled: false,
    sequenceCpsList: [],
    sequenceDelayList: [],
    ...over,
  } as OutputState;
}

describe('output form', () => {
  it('sends the earlier changes of a group with a later one until the state shows them', () => {
    let drafts: Drafts = {};
    const o = output();
    let r = groupCommand(drafts, o, 'setOutputBurst', { enabled: true }, 0, 1);
    expect(r.fields).toEqual({ index: 2, enabled: true, count: 5, cps: 20 });
    drafts = r.drafts;
    r = groupCommand(drafts, o, 'setOutputBurst', { count: '8' }, 10, 1);
    expect(r.fields).toEqual({ index: 2, enabled: true, count: '8', cps: 20 });
    drafts = r.drafts;

    // A state message that left before the program read the changes keeps them.
    drafts = settleDrafts(drafts, o, 50, 2);
    expect(Object.keys(drafts).sort()).toEqual(['burstCount', 'burstEnabled']);
    // The state shows one of them: that one is done, the other stays.
    drafts = settleDrafts(drafts, output({ burstEnabled: true }), 60, 3);
    expect(Object.keys(drafts)).toEqual(['burstCount']);
    // "8" is the number 8: done as well.
    drafts = settleDrafts(drafts, output({ burstEnabled: true, burstCount: 8 }), 70, 4);
    expect(drafts).toEqual({});
  });

  it('lets a clamped or refused value go once the program has answered', () => {
    const sent = groupCommand({}, output(), 'setOutputBurst', { cps: '5000' }, 0, 7).drafts;
    const clamped = output({ burstCps: 1000 });
    // Too early, or no state message since: the draft stays.
    expect(settleDrafts(sent, clamped, DRAFT_MS - 1, 8)).toBe(sent);
    expect(settleDrafts(sent, clamped, DRAFT_MS + 5, 7)).toBe(sent);
    expect(settleDrafts(sent, clamped, DRAFT_MS, 8)).toEqual({});
  });

  it('sends lists as the program reads them and compares them so', () => {
    const r = groupCommand(
      {},
      output({ sequenceDelayList: [100, 250] }),
      'setOutputCPSSequence',
      { cps: '[10,20]' },
      0,
      0,
    );
    expect(r.fields).toEqual({ index: 2, enabled: false, cps: '[10,20]', delay: '[100,250]' });
    expect(settleDrafts(r.drafts, output({ sequenceCpsList: [10, 20] }), 1, 1)).toEqual({});
  });

  it('maps every field of every grouped command the program reads', () => {
    for (const [action, map] of Object.entries(OUTPUT_GROUPS)) {
      const { fields } = commandFields(action);
      expect([...Object.keys(map), 'index'].sort(), action).toEqual([...fields].sort());
    }
  });
});
