// The bounds of the numbers of an output and of the settings, as the program keeps them: the
// program's own table (tests/contract/setting_limits.json, which its contract test writes out of
// that table). A field lets through what every range of its row holds: the range of the field's
// type, of the command that sets it and of the reader that keeps it in the file.

import table from '../../../tests/contract/setting_limits.json';
import type { WholeRule } from './whole';

type End = number | null;

export interface LimitRow {
  key: string;
  wire: string;
  field: End[];
  reader: End[];
  setter: End[];
  /** The key of the row whose value this one is raised to. */
  atLeast?: string;
}

export const OUTPUT_LIMITS: readonly LimitRow[] = table.outputs;
export const SETTING_LIMITS: readonly LimitRow[] = table.settings;
/** The numbers of an output held as lists, bounded entry by entry. */
export const LIST_LIMITS: readonly LimitRow[] = table.lists;

function find(rows: readonly LimitRow[], by: 'key' | 'wire', name: string): LimitRow {
  const row = rows.find((r) => r[by] === name);
  if (!row) throw new Error(`the program's table has no number named ${name}`);
  return row;
}

/** The ends that every range of a row holds: the highest low end and the lowest high end. */
export function rowBounds(row: LimitRow): { min?: number; max?: number } {
  const lows = [row.field[0], row.reader[0], row.setter[0]].filter((v): v is number => typeof v === 'number');
  const highs = [row.field[1], row.reader[1], row.setter[1]].filter((v): v is number => typeof v === 'number');
  return {
    min: lows.length > 0 ? Math.max(...lows) : undefined,
    max: highs.length > 0 ? Math.min(...highs) : undefined,
  };
}

function wholeRule(row: LimitRow, scale = 1): WholeRule {
  const { min, max } = rowBounds(row);
  // A 64-bit count is read as one; every other whole number as a 32-bit one.
  const conversion = row.field[0] === 0 && row.field[1] === null ? 'uint64' : 'int32';
  // In other units, the whole numbers inside the scaled ends (0.1 as a percent is 10, not 11).
  const inside = (end: number | undefined, round: (v: number) => number, nudge: number) =>
    end === undefined ? undefined : scale === 1 ? end : round(end * scale + nudge) || 0;
  return { conversion, min: inside(min, Math.ceil, -1e-9), max: inside(max, Math.floor, 1e-9) };
}

/**
 * The rule of an output's number. `other` reads the value an output field shows now, for a number
 * the program raises to another one's (the longest hold to the shortest).
 */
export function outputRule(wire: string, other?: (wire: string) => number): WholeRule {
  const row = find(OUTPUT_LIMITS, 'wire', wire);
  const rule = wholeRule(row);
  if (row.atLeast && other) {
    const floor = other(find(OUTPUT_LIMITS, 'key', row.atLeast).wire);
    if (Number.isFinite(floor) && (rule.min === undefined || floor > Number(rule.min))) rule.min = floor;
  }
  return rule;
}

/** The rule of each entry of an output's list of numbers. */
export function listRule(wire: string): WholeRule {
  return wholeRule(find(LIST_LIMITS, 'wire', wire));
}

/** The rule of a setting's whole number. */
export function settingRule(wire: string): WholeRule {
  return wholeRule(find(SETTING_LIMITS, 'wire', wire));
}

/** The rule of a setting held as a fraction or in other units, shown as `scale` times it. */
export function scaledSettingRule(wire: string, scale: number): WholeRule {
  return wholeRule(find(SETTING_LIMITS, 'wire', wire), scale);
}

/** The bounds of a setting or an output's number as the table gives them. */
export function boundsOf(kind: 'output' | 'setting', wire: string): { min?: number; max?: number } {
  return rowBounds(find(kind === 'output' ? OUTPUT_LIMITS : SETTING_LIMITS, 'wire', wire));
}

/**
 * A setting's number as the page uses it: brought into the bounds of its row, as the program would
 * keep it; `fallback` where the value is no number.
 */
export function settingIn(wire: string, value: unknown, fallback: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback;
  const { min = -Infinity, max = Infinity } = boundsOf('setting', wire);
  return Math.min(max, Math.max(min, value));
}
