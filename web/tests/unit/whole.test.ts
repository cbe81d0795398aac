// Whole numbers read from what is typed as the program keeps them, and the notes that say so.

import { describe, expect, it } from 'vitest';
import { keepWhole, keepWholeList } from '../../src/lib/whole';

describe('a whole number field', () => {
  const cases: [string, Parameters<typeof keepWhole>[1], string | null, RegExp | ''][] = [
    // Written in full, whatever the form: never the leading digits alone.
    ['1e9', {}, '1000000000', /^Kept as 1000000000\.$/],
    ['1.5e3', {}, '1500', /^Kept as 1500\.$/],
    ['+7', {}, '7', /^Kept as 7\.$/],
    [' 42 ', {}, '42', ''],
    ['250', {}, '250', ''],
    // Not whole numbers: nothing sent, the value kept.
    ['1.5', {}, null, /^Not a whole number: 100 is kept\.$/],
    ['12px', {}, null, /^Not a number: 100 is kept\.$/],
    ['abc', {}, null, /^Not a number/],
    ['', {}, null, /^Not a number/],
    ['1e999', {}, null, /^Too large: the largest is 2147483647; 100 is kept\.$/],
    ['99999999999', {}, null, /^Too large/],
    ['-99999999999', {}, null, /^Too small: the smallest is -2147483648/],
    // Within the conversion, past the program's bounds: sent as the bound.
    ['500', { min: -200, max: 200 }, '200', /^Kept as 200: this field takes at most 200\.$/],
    ['-5', { min: 0 }, '0', /^Kept as 0: this field takes at least 0\.$/],
    ['5e-1', { min: 0 }, null, /^Not a whole number/],
    // Wider conversions.
    ['9223372036854775807', { conversion: 'int64' }, '9223372036854775807', ''],
    ['18446744073709551615', { conversion: 'uint64', min: 1 }, '18446744073709551615', ''],
    ['-1', { conversion: 'uint64' }, null, /^Too small: the smallest is 0/],
  ];
  for (const [typed, rule, send, note] of cases) {
    it(`keeps ${JSON.stringify(typed)} ${send === null ? 'out' : `as ${send}`}`, () => {
      const kept = keepWhole(typed, rule, '100');
      expect(kept.send).toBe(send);
      if (note === '') expect(kept.note).toBe('');
      else expect(kept.note).toMatch(note);
    });
  }
});

describe('a list of whole numbers', () => {
  const rule = { min: 0, max: 2147483647 };
  it('sends the program form of the list and shows it as typed numbers', () => {
    expect(keepWholeList('10, 20 30', rule, '')).toEqual({ send: '[10,20,30]', shown: '10, 20, 30', note: '' });
    expect(keepWholeList('', rule, '5')).toEqual({ send: '[]', shown: '', note: '' });
  });

  it('keeps each number as the program does, and says so', () => {
    const kept = keepWholeList('007, -5, 1e3', rule, '');
    expect(kept.send).toBe('[7,0,1000]');
    expect(kept.note).toBe('Kept as 7, 0, 1000: each number takes at least 0.');
  });

  it('sends nothing while one entry is not a whole number', () => {
    const kept = keepWholeList('10, 1.5, 20', rule, '10, 20');
    expect(kept.send).toBeNull();
    expect(kept.shown).toBe('10, 20');
    expect(kept.note).toBe('Not a whole number: 1.5. The list stays 10, 20.');
  });
});
