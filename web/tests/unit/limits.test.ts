// The page's bounds of the numbers of outputs and settings are the program's table
// (tests/contract/setting_limits.json): each name in it is one the state message carries, and the
// fields let through what every range of a row holds.

import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import type { StateMessage } from '../../src/lib/protocol';
import {
  LIST_LIMITS,
  OUTPUT_LIMITS,
  SETTING_LIMITS,
  listRule,
  outputRule,
  rowBounds,
  scaledSettingRule,
  settingIn,
  settingRule,
} from '../../src/lib/limits';

const contractDir = fileURLToPath(new URL('../../../tests/contract/', import.meta.url));
const state: StateMessage = JSON.parse(readFileSync(contractDir + 'state_message.json', 'utf8'));

describe("the program's table of bounds", () => {
  it('names each number as the state message does', () => {
    const output = state.outputs[0] as unknown as Record<string, unknown>;
    const config = state.config as unknown as Record<string, unknown>;
    const rule = (state.config.windowCpsRules[0] ?? {}) as unknown as Record<string, unknown>;
    for (const row of [...OUTPUT_LIMITS, ...LIST_LIMITS])
      if (row.wire) expect(output, row.key).toHaveProperty(row.wire);
    for (const row of SETTING_LIMITS) {
      if (!row.wire) continue;
      expect(row.key.startsWith('window_cps_rules.') ? rule : config, row.key).toHaveProperty(row.wire);
    }
  });

  it('gives each field the ends every range of its row holds', () => {
    // The reader's bound where it is the narrower one, the command's where that is.
    expect(outputRule('offsetMs')).toEqual({ conversion: 'int32', min: -200, max: 200 });
    expect(outputRule('driftPercent')).toEqual({ conversion: 'int32', min: 0, max: 50 });
    expect(outputRule('idleDelayMs')).toEqual({ conversion: 'int32', min: 500, max: 300000 });
    expect(outputRule('autoStopCount')).toMatchObject({ conversion: 'uint64', min: 1, max: undefined });
    expect(settingRule('antiAfkNudgePx')).toEqual({ conversion: 'int32', min: 1, max: 20 });
    // Shown in other units: seconds for milliseconds, percent for fractions.
    expect(scaledSettingRule('antiAfkIntervalMs', 1 / 1000)).toMatchObject({ min: 1, max: 300 });
    expect(scaledSettingRule('iconOpacity', 100)).toMatchObject({ min: 10, max: 100 });
    // The longest hold is at least the shortest one shown.
    expect(outputRule('holdDurationMaxUs', () => 2000)).toMatchObject({ min: 2000, max: 100000 });
  });

  it("keeps a list's entries, and a setting the page draws with, as the program does", () => {
    // A rate of the rate sequence is a rate: the clicker runs 0 as 1 and caps it as the rate.
    expect(listRule('sequenceCpsList')).toEqual({ conversion: 'int32', min: 1, max: 1000000 });
    expect(listRule('sequenceDelayList')).toEqual({ conversion: 'int32', min: 0, max: 2147483647 });
    // The panels keep the command's floor, whatever a file or the program holds.
    expect(settingIn('uiOpacity', 0, 1)).toBe(0.2);
    expect(settingIn('uiOpacity', 0.75, 1)).toBe(0.75);
    expect(settingIn('uiOpacity', undefined, 1)).toBe(1);
    expect(settingIn('uiFps', 5000, 60)).toBe(360);
  });

  it('leaves no row whose ranges keep every value out', () => {
    for (const row of [...OUTPUT_LIMITS, ...SETTING_LIMITS, ...LIST_LIMITS]) {
      const { min, max } = rowBounds(row);
      if (min !== undefined && max !== undefined) expect(min, row.key).toBeLessThanOrEqual(max);
    }
  });
});
