import type { OutputState } from '../../lib/protocol';
import type { GroupAction, GroupChange } from '../../lib/output_form';

/** What a group of an output card's settings reads and sends through the card's own form. */
export interface OutputForm {
  /** A grouped switch as shown: the user's draft while the program has not taken it, else the program's. */
  on(key: keyof OutputState): boolean;
  /** A grouped field as shown, as text. */
  text(key: keyof OutputState): string;
  /** A list field as the user types it: "10, 20". */
  listShown(key: keyof OutputState): string;
  /** Sends a whole settings group with one field changed. */
  commit<A extends GroupAction>(action: A, change: GroupChange<A>): void;
  /** The key-capture field name of one of the card's key fields. */
  capField(what: string): string;
}
