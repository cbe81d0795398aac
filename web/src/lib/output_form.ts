// An output card's form: the settings that go to the program as one group
// (burst, boost, jitter, ...) are sent whole, so each field of the group must
// come from what the user last set, not from the last state message. A field
// the user changed keeps its value here until the program's state shows it, so
// two changes made between two state messages both reach the program.

import type { CommandName, Commands, FieldValue, OutputState } from './protocol';

/** For each grouped command, which state field each of its command fields holds. */
export const OUTPUT_GROUPS = {
  setOutputBurst: { enabled: 'burstEnabled', count: 'burstCount', cps: 'burstCps' },
  setOutputBoost: { key: 'boostKey', enabled: 'boostEnabled', cps: 'boostCps' },
  setOutputJitter: { enabled: 'jitterEnabled', value: 'jitterPercent' },
  setOutputAutoStop: { enabled: 'autoStopEnabled', count: 'autoStopCount' },
  setOutputWarmup: { enabled: 'enableWarmupDelay', ms: 'warmupDelayMs' },
  setOutputRhythm: { enabled: 'enableRhythm', clicks: 'rhythmClicks', pauseMs: 'rhythmPauseMs' },
  setOutputMicroDrift: { enabled: 'enableMicroDrift', pixels: 'microDriftPixels' },
  setOutputVariableHold: { enabled: 'enableVariableHold', minUs: 'holdDurationMinUs', maxUs: 'holdDurationMaxUs' },
  setOutputAdaptiveCPS: { enabled: 'adaptiveCpsEnabled', min: 'adaptiveCpsMin', max: 'adaptiveCpsMax' },
  setOutputCPSSequence: { enabled: 'sequenceEnabled', cps: 'sequenceCpsList', delay: 'sequenceDelayList' },
  setOutputRegionGuard: { enabled: 'regionEnabled', x: 'regionX', y: 'regionY', w: 'regionW', h: 'regionH' },
  setOutputIdleTrigger: {
    enabled: 'idleEnabled',
    stop_on_move: 'idleStopOnMove',
    reset_on_resume: 'idleResetOnResume',
    delay_ms: 'idleDelayMs',
  },
  setOutputClipboard: { enabled: 'clipEnabled', paste: 'clipPaste', snippets: 'clipSnippets' },
} as const satisfies { [A in CommandName]?: Record<string, keyof OutputState> };

export type GroupAction = keyof typeof OUTPUT_GROUPS;
export type GroupField<A extends GroupAction> = keyof (typeof OUTPUT_GROUPS)[A];
export type GroupChange<A extends GroupAction> = { [F in GroupField<A>]?: FieldValue };

interface Draft {
  value: FieldValue;
  /** When it was set, and how many state messages had been applied then. */
  at: number;
  seen: number;
}

/** Fields the user changed that the state has not shown yet, by state field name. */
export type Drafts = Record<string, Draft>;

/**
 * A draft the state never shows (the program clamped or refused the value) is
 * dropped after this long, once a later state message has come: by then the
 * program has answered.
 */
export const DRAFT_MS = 1000;

/** A state value as the program reads it back from a command: lists as "[1,2]". */
export function wireValue(v: unknown): FieldValue {
  if (Array.isArray(v)) return `[${v.join(',')}]`;
  if (typeof v === 'string' || typeof v === 'number' || typeof v === 'boolean') return v;
  return '';
}

function same(a: FieldValue, b: FieldValue): boolean {
  if (String(a) === String(b)) return true;
  const x = typeof a === 'string' && a.trim() !== '' ? Number(a) : a;
  const y = typeof b === 'string' && b.trim() !== '' ? Number(b) : b;
  return typeof x === 'number' && typeof y === 'number' && Number.isFinite(x) && x === y;
}

/** What the form shows for one state field: the user's change, else the state. */
export function formValue(drafts: Drafts, o: OutputState, key: keyof OutputState): FieldValue {
  const d = drafts[key];
  return d ? d.value : wireValue(o[key]);
}

/**
 * The fields of one grouped command with `change` applied, and the drafts that
 * remember the change. Fields the user did not touch now come from the drafts
 * first, so an earlier change to the same group is sent again, not undone.
 */
export function groupCommand<A extends GroupAction>(
  drafts: Drafts,
  o: OutputState,
  action: A,
  change: GroupChange<A>,
  now: number,
  seen: number,
): { fields: Commands[A]; drafts: Drafts } {
  const map = OUTPUT_GROUPS[action] as Record<string, keyof OutputState>;
  const next: Drafts = { ...drafts };
  const fields: Record<string, FieldValue> = { index: o.index };
  for (const [field, key] of Object.entries(map)) {
    const changed = (change as Record<string, FieldValue | undefined>)[field];
    if (changed !== undefined) next[key] = { value: changed, at: now, seen };
    fields[field] = formValue(next, o, key);
  }
  return { fields: fields as Commands[A], drafts: next };
}

/**
 * Called when a state message has been applied (`seen` counts them): a draft
 * the state now shows is done; one the state contradicts is dropped once the
 * program has had its time to answer. Returns the same object when nothing
 * changed.
 */
export function settleDrafts(drafts: Drafts, o: OutputState, now: number, seen: number): Drafts {
  let next: Drafts | null = null;
  for (const [key, d] of Object.entries(drafts)) {
    const shown = same(d.value, wireValue(o[key as keyof OutputState]));
    const answered = seen > d.seen && now - d.at >= DRAFT_MS;
    if (shown || answered) {
      next ??= { ...drafts };
      delete next[key];
    }
  }
  return next ?? drafts;
}
