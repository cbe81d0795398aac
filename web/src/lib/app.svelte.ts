// The page model: one reactive object that every section reads. Messages from
// the program are folded into it here and nowhere else.

import { listen, send } from './bridge';
import { defaultState } from './defaults';
import { dispatch, onMessages } from './inbound';
import {
  STARTUP_COMMANDS,
  decodeInbound,
  delayCountdownMs,
  pageNameOf,
  type CfgSnapshotsMessage,
  type InboundMessage,
  type LatencyProfileResultMessage,
  type LatencyStatsMessage,
  type LogEntry,
  type MonitorListMessage,
  type OpenFailedMessage,
  type PageName,
  type SeqActivityOsdMessage,
  type StateMessage,
  type ToastKind,
} from './protocol';
import {
  flushPrefs,
  onBgChunkBegin,
  onBgChunkData,
  onBgChunkEnd,
  onBgImageReady,
  onBgLibThumb,
  onBgLibrary,
  onFont,
  onUiPrefs,
  overlayHotkeyFrom,
} from './look.svelte';
import { keyName } from './keys';
import { noteClickerOn } from './own_frame';
import { noteState, onStatsData, saveStats, startStats } from './stats_keeper.svelte';
import { onTriggerState, onTriggersData, saveTriggers, startTriggers } from './trigger_runner.svelte';
import {
  addToasts,
  captureFollowUp,
  ageToasts,
  deliveredFigure,
  foldPending,
  frameInterval,
  patch,
  patchChanged,
  sameJson,
  type Capture,
  type Toast,
} from './reducers';

// Ctrl+1.. follow this order.
export const SECTIONS = [
  'Dashboard',
  'Outputs',
  'Sequences',
  'Settings',
  'Logs',
  'Profiles',
  'Triggers',
  'Statistics',
  'Help',
] as const satisfies readonly PageName[];
export type Section = (typeof SECTIONS)[number];

export const app = $state({
  /** True once the first state message has arrived. */
  live: false,
  /** How many state messages have been applied; forms settle on each. */
  applied: 0,
  s: defaultState() as StateMessage,
  logs: [] as LogEntry[],
  toasts: [] as Toast[],
  capture: null as Capture | null,
  /** performance.now() at which the running delay step's countdown ends. */
  countdownEnd: 0,
  page: 'Dashboard' as Section,
  selectedSeq: '',
  latency: null as LatencyStatsMessage | null,
  /** The share of clicks that went out on time, as last measured; null before any were. */
  delivered: null as number | null,
  latencyProfile: null as LatencyProfileResultMessage | null,
  /** The folder or address the desktop last failed to open, shown to copy. */
  notOpened: null as OpenFailedMessage | null,
  /** A point or colour picked by its key while no step could take it, shown to copy. */
  picked: null as { kind: 'pos' | 'color'; x: number; y: number; hex: string } | null,
  /** The newest of the replies that sections ask for and read as they came. */
  replies: {
    cfgSnapshots: null as CfgSnapshotsMessage | null,
    monitorList: null as MonitorListMessage | null,
    seqActivityOsd: null as SeqActivityOsdMessage | null,
  },
});

let pending: StateMessage | null = null;
// The last state applied, as it came, and the model it was applied to.
let lastPlain: Record<string, unknown> | null = null;
let lastModel: unknown = null;
let lastApplied = -Infinity;
let applyTimer: ReturnType<typeof setTimeout> | null = null;
let pagePicked = false;

function isSection(name: PageName | null): name is Section {
  return name !== null && (SECTIONS as readonly string[]).includes(name);
}

function applyPending(): void {
  applyTimer = null;
  const msg = pending;
  pending = null;
  if (!msg) return;
  lastApplied = performance.now();
  app.applied++;
  const { toasts, logs } = msg;
  const base = app.s as unknown as Record<string, unknown>;
  const plain = msg as unknown as Record<string, unknown>;
  // A message leaves out the parts that did not change since the page last had them, so the
  // last state as it came is kept up to date part by part (it is the page's own object, never
  // one a caller holds); each message while clicking changes a few figures of it.
  const prev = lastModel === base ? lastPlain : null;
  const kept = prev ?? {};
  for (const key in plain) {
    if (key === 'toasts' || key === 'logs') continue;
    const value = plain[key];
    if (prev && key in prev) {
      if (!sameJson(value, prev[key])) {
        const next = patchChanged(base[key], value, prev[key]);
        if (next !== base[key]) base[key] = next;
      }
    } else {
      const next = patch(base[key], value);
      if (next !== base[key]) base[key] = next;
    }
    kept[key] = value;
  }
  lastPlain = kept;
  lastModel = base;
  if (logs) app.logs = patch(app.logs, logs);
  noteState(app.s);
  noteClickerOn(!!app.s.running);
  const delivered = deliveredFigure(app.delivered, app.s);
  if (delivered !== app.delivered) app.delivered = delivered;
  if (Array.isArray(toasts) && toasts.length > 0) {
    app.toasts = addToasts(app.toasts, toasts);
    scheduleToastAgeing();
    if (app.capture && toasts.some((t) => t && t.msg === 'Capture cancelled')) app.capture = null;
  }
  if (!app.live) {
    app.live = true;
    if (!pagePicked) {
      pagePicked = true;
      const c = app.s.config;
      const name = pageNameOf(c.restoreLastPage ? c.initialPage : c.startPage);
      if (isSection(name)) app.page = name;
    }
  }
}

function queueState(msg: StateMessage): void {
  pending = foldPending(pending, msg);
  if (applyTimer !== null) return;
  const wait = lastApplied + frameInterval(app.s.config.uiFps) - performance.now();
  if (wait <= 0) applyPending();
  else applyTimer = setTimeout(applyPending, wait);
}

onMessages({
  state: queueState,
  keyCaptured: (msg) => {
    const capture = app.capture;
    const onKey = keyCallback;
    app.capture = null;
    keyCallback = null;
    if (!capture) return;
    if (onKey) {
      if (Number(msg.vk) > 0) onKey(Number(msg.vk), String(msg.name ?? ''));
      return;
    }
    const follow = captureFollowUp(capture.intent, Number(msg.vk), String(msg.name ?? ''));
    if (follow) send(follow.action, follow.fields as never);
  },
  seqSignal: (msg) => {
    const ms = delayCountdownMs(msg);
    if (ms !== null) app.countdownEnd = performance.now() + ms;
  },
  latencyStats: (msg) => (app.latency = msg),
  latencyProfileResult: (msg) => (app.latencyProfile = msg),
  uiPrefsReady: (msg) => onUiPrefs(String(msg.b64 ?? '')),
  fontReady: (msg) => void onFont(msg.data),
  bgImageReady: onBgImageReady,
  bgImageChunkBegin: onBgChunkBegin,
  bgImageChunkData: onBgChunkData,
  bgImageChunkEnd: () => onBgChunkEnd(),
  bgLibrary: onBgLibrary,
  bgLibThumb: onBgLibThumb,
  triggersData: (msg) => onTriggersData(String(msg.b64 ?? '')),
  triggerState: onTriggerState,
  statsData: (msg) => onStatsData(msg.stats),
  cfgSnapshots: (msg) => (app.replies.cfgSnapshots = msg),
  monitorList: (msg) => (app.replies.monitorList = msg),
  seqActivityOsd: (msg) => (app.replies.seqActivityOsd = msg),
  openFailed: (msg) => (app.notOpened = msg),
});

/** Hands a message from the program to the parts of the page that take its type. */
export function handleMessage(msg: InboundMessage): void {
  dispatch(msg);
}

let keyCallback: ((vk: number, name: string) => void) | null = null;

/** Asks the program for the next key and hands it to the page itself. */
export function captureKey(field: string, onKey: (vk: number, name: string) => void): void {
  startKeyCapture({ field, intent: { kind: 'stored' } }, { target: 'generic', index: 0 });
  keyCallback = onKey;
}

export function startKeyCapture(capture: Capture, target: Parameters<typeof send<'startKeyCapture'>>[1]): void {
  keyCallback = null;
  app.capture = capture;
  send('startKeyCapture', target);
}

export function cancelKeyCapture(): void {
  if (!app.capture) return;
  app.capture = null;
  keyCallback = null;
  send('cancelKeyCapture', {});
}

/** Keys pressed while a capture waited, by their physical code, until they are released. */
const keysForCapture = new Set<string>();

/**
 * Hands every key to a pending capture: the program takes it from the keyboard, and nothing of
 * the page may act on it as well (Enter or Space would press the focused capture field again,
 * Tab would move on). A key pressed while the capture waited stays the capture's until it is
 * released, also after the capture ended: the release of a captured Space must not press the
 * field again. Esc also ends the capture on the page's side. Window listener, capturing phase;
 * returns whether the key was taken.
 */
export function takeKeyForCapture(e: KeyboardEvent): boolean {
  const key = e.code || e.key;
  if (e.type === 'keydown' && app.capture) keysForCapture.add(key);
  else if (!keysForCapture.has(key)) return false;
  if (e.type === 'keyup') keysForCapture.delete(key);
  e.preventDefault();
  e.stopImmediatePropagation();
  if (e.type === 'keydown' && e.key === 'Escape' && app.capture) cancelKeyCapture();
  return true;
}

export function goTo(section: Section): void {
  if (app.page === section) return;
  app.page = section;
  send('setLastPage', { value: section });
}

/** A toast of the page's own, shown as the program's are. */
export function pageToast(msg: string, type: ToastKind = 'info'): void {
  app.toasts = addToasts(app.toasts, [{ msg, type, alpha: 1 }]);
  scheduleToastAgeing();
}

export function dismissToast(id: number): void {
  app.toasts = app.toasts.filter((t) => t.id !== id);
}

let started = false;

/** Connects to the program and sends the start-up requests, once. */
export function connect(): void {
  if (started) return;
  started = true;
  listen((data) => {
    const msg = decodeInbound(data);
    if (msg) handleMessage(msg);
  });
  for (const action of STARTUP_COMMANDS) send(action, {});
  overlayHotkeyFrom(() => (app.s.config.toggleHotkey ? keyName(app.s.config.toggleHotkey) : ''));
  startTriggers();
  startStats(() => app.s);
  // What is waiting is saved at once when the page goes away or out of sight.
  const flush = () => {
    flushPrefs();
    saveTriggers(true);
    saveStats(true);
  };
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') flush();
  });
  window.addEventListener('pagehide', flush);
  window.addEventListener('beforeunload', flush);
  // The page's own faults go to the program's diagnostic log.
  window.addEventListener('error', (e) =>
    send('diagLog', { msg: `page error: ${e.message} at ${e.filename}:${e.lineno}` }),
  );
  window.addEventListener('unhandledrejection', (e) => send('diagLog', { msg: `page promise: ${String(e.reason)}` }));
}

// Whether the user can see a toast: the window in sight and in front. The toast stack narrows
// this to the toasts it shows whole and not under the pointer.
const windowInSight = () =>
  typeof document !== 'undefined' && document.visibilityState === 'visible' && document.hasFocus();
let toastInSight: (t: Toast) => boolean = windowInSight;

export function setToastSight(inSight: ((t: Toast) => boolean) | null): void {
  toastInSight = inSight ?? windowInSight;
}

// Wakes the page only while a toast is shown, every 500 ms, to count the time it is in sight.
const TOAST_TICK_MS = 500;
let ageingTimer: ReturnType<typeof setTimeout> | null = null;
function scheduleToastAgeing(): void {
  if (ageingTimer !== null || app.toasts.length === 0) return;
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    const kept = ageToasts(app.toasts, now - last, toastInSight);
    last = now;
    if (kept !== app.toasts) app.toasts = kept;
    ageingTimer = app.toasts.length > 0 ? setTimeout(tick, TOAST_TICK_MS) : null;
  };
  ageingTimer = setTimeout(tick, TOAST_TICK_MS);
}
