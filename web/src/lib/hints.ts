// Short sentences the page shows beside what they explain, built from the state.

import { keyName } from './keys';

interface HotkeyConfig {
  seqPauseHotkey: number;
}

/** What ends a pause: the program has no resume command, its pause key resumes. */
export function pausedHint(c: HotkeyConfig): string {
  const key = Number(c.seqPauseHotkey);
  return key > 0
    ? `Paused: press ${keyName(key)} to resume, or Stop to end the run.`
    : 'Paused: no pause key is set, so only Stop ends the run (set one in Settings > Hotkeys to resume).';
}

/** The same in a few words, for a list row. */
export function pausedShort(c: HotkeyConfig): string {
  const key = Number(c.seqPauseHotkey);
  return key > 0 ? `${keyName(key)} resumes` : 'no resume key';
}
