import { getContext, onDestroy, setContext } from 'svelte';

// A setting row names its control once: the row's visible label is tied with <label for> to the
// first control inside it, and every control in the row without a label of its own takes the row's.
export class Row {
  /** The control that carries the row's id, if one does (a row of plain buttons has none). */
  owner = $state.raw<object | null>(null);
  /** What a control of the row last said of a value it kept other than as typed. */
  kept = $state('');
  constructor(
    readonly id: string,
    private readonly labelOf: () => string,
  ) {}
  get label(): string {
    return this.labelOf();
  }
}

const KEY = Symbol('setting-row');

/** Called by the row: makes its label and id known to the controls inside it. */
export function provideRow(id: string, label: () => string): Row {
  return setContext(KEY, new Row(id, label));
}

/**
 * Called by a control while it is created: the id it should carry (only the row's first control
 * gets it) and the label it falls back on. Outside a row both are empty.
 */
export function rowControl(): {
  readonly id: string | undefined;
  readonly label: string;
  /** Shows a note under the row; false outside a row. */
  say(note: string): boolean;
} {
  const row = getContext<Row | undefined>(KEY);
  if (!row) return { id: undefined, label: '', say: () => false };
  const me = {};
  if (row.owner === null) row.owner = me;
  onDestroy(() => {
    if (row.owner === me) row.owner = null;
  });
  return {
    get id() {
      return row.owner === me ? row.id : undefined;
    },
    get label() {
      return row.label;
    },
    say(note: string) {
      row.kept = note;
      return true;
    },
  };
}
