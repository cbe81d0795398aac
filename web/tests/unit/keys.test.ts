// The page's key names against the program's table: every code the program names has the same
// name here, and every other code the same "Key(<code>)" form.

import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { keyName } from '../../src/lib/keys';

const contractDir = fileURLToPath(new URL('../../../tests/contract/', import.meta.url));
const program: { keys: { vk: number; name: string; scan: number }[] } = JSON.parse(
  readFileSync(contractDir + 'key_names.json', 'utf8'),
);

describe('key names', () => {
  it('name every code as the program does', () => {
    const named = new Map(program.keys.map((k) => [k.vk, k.name]));
    expect(named.get(260)).toBe('WheelUp');
    for (let code = 1; code <= 300; code++) {
      expect(keyName(code), String(code)).toBe(named.get(code) ?? `Key(${code})`);
    }
  });

  it('show no key for 0', () => {
    expect(keyName(0)).toBe('None');
  });
});
