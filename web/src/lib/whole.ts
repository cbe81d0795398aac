// A whole number typed into a field, read as the program will keep it: the text the field sends
// (none when the program would not take it and keeps what it holds) and, when what is kept differs
// from what was typed, why. A number the program reads from the start of a text ("12px" as 12,
// "1e9" as 1) is read here in full, so that the field never sends other than what it shows.

/** How the command reads the number: the range it can take at all. */
export type Conversion = 'int32' | 'int64' | 'uint64';

export interface WholeRule {
  /** The bounds the program brings the number into, where it has them. */
  min?: number | bigint;
  max?: number | bigint;
  conversion?: Conversion;
}

export interface Kept {
  /** The number to send, in plain digits; null when nothing is sent. */
  send: string | null;
  note: string;
}

const RANGES: Record<Conversion, { min: bigint; max: bigint }> = {
  int32: { min: -2147483648n, max: 2147483647n },
  int64: { min: -9223372036854775808n, max: 9223372036854775807n },
  uint64: { min: 0n, max: 18446744073709551615n },
};

const DIGITS = /^[+-]?\d+$/;
const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;

/** The whole number a text holds, as written in full, or why it holds none. */
export function readWhole(text: string): bigint | 'not a number' | 'not whole' {
  const t = text.trim();
  if (DIGITS.test(t)) return BigInt(t);
  if (!DECIMAL.test(t)) return 'not a number';
  const n = Number(t);
  // Past the largest double: a whole number far beyond every range.
  if (!Number.isFinite(n)) return t.startsWith('-') ? -(10n ** 400n) : 10n ** 400n;
  return Number.isInteger(n) ? BigInt(n) : 'not whole';
}

const big = (v: number | bigint | undefined): bigint | undefined =>
  v === undefined || (typeof v === 'number' && !Number.isFinite(v)) ? undefined : BigInt(v);

/** What the field keeps for a typed text; `current` is the value shown before. */
export function keepWhole(text: string, rule: WholeRule, current: string): Kept {
  const read = readWhole(text);
  if (read === 'not a number') return { send: null, note: `Not a number: ${current} is kept.` };
  if (read === 'not whole') return { send: null, note: `Not a whole number: ${current} is kept.` };
  const range = RANGES[rule.conversion ?? 'int32'];
  if (read > range.max) return { send: null, note: `Too large: the largest is ${range.max}; ${current} is kept.` };
  if (read < range.min) return { send: null, note: `Too small: the smallest is ${range.min}; ${current} is kept.` };
  const min = big(rule.min);
  const max = big(rule.max);
  let kept = read;
  if (min !== undefined && kept < min) kept = min;
  if (max !== undefined && kept > max) kept = max;
  const send = String(kept);
  if (kept !== read) {
    const bound = kept === min ? `at least ${min}` : `at most ${max}`;
    return { send, note: `Kept as ${send}: this field takes ${bound}.` };
  }
  // Written another way ("1e3", "+5"): the field shows the number as it is kept.
  return { send, note: send === text.trim() ? '' : `Kept as ${send}.` };
}

/** How a list's note names the bound an entry was brought to: "the lowest rate is 1". */
export interface ListWords {
  low: string;
  high: string;
}

/**
 * A list of whole numbers typed with commas or spaces between them ("10, 20, 15"), as the program
 * keeps each: the list to send in the program's form ("[10,20,15]"), the text to show, and why
 * they differ. A list with an entry that is not a whole number is not sent.
 */
export function keepWholeList(
  text: string,
  rule: WholeRule,
  current: string,
  words?: ListWords,
): { send: string | null; shown: string; note: string } {
  const entries = text.split(/[\s,;[\]]+/).filter(Boolean);
  const kept: string[] = [];
  const min = big(rule.min);
  const max = big(rule.max);
  let low = false;
  let high = false;
  for (const entry of entries) {
    const one = keepWhole(entry, rule, current);
    if (one.send === null) {
      const why = one.note.slice(0, one.note.indexOf(':'));
      return { send: null, shown: current, note: `${why}: ${entry}. The list stays ${current || 'empty'}.` };
    }
    const read = readWhole(entry) as bigint;
    if (min !== undefined && read < min) low = true;
    if (max !== undefined && read > max) high = true;
    kept.push(one.send);
  }
  const shown = kept.join(', ');
  const changed = kept.some((k, i) => k !== entries[i]);
  const said = words ?? { low: `each number takes at least ${min}`, high: `each number takes at most ${max}` };
  const bounds = [low ? said.low : '', high ? said.high : ''].filter(Boolean).join('; ');
  const note = !changed ? '' : bounds ? `Kept as ${shown}: ${bounds}.` : `Kept as ${shown}.`;
  return { send: `[${kept.join(',')}]`, shown, note };
}
