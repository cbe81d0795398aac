// The page model: one reactive object that every section reads. Messages from
// the program are folded into it here and nowhere else.

import { listen, send } from './bridge';
import { handleStepMessage } from '../steps/steps.svelte';
import { defaultState } from './defaults';
import {
  STARTUP_COMMANDS,
  decodeInbound,
  delayCountdownMs,
  pageNameOf,
  type InboundMessage,
  type LatencyProfileResultMessage,
  type LatencyStatsMessage,
  type LogEntry,
  type PageName,
  type StateMessage,
} from './protocol';
import {
  addToasts,
  captureFollowUp,
  expireToasts,
  foldPending,
  frameInterval,
  patch,
  type Capture,
  type Toast,
} from './reducers';

export const SECTIONS = ['Dashboard', 'Outputs', 'Sequences', 'Settings', 'Logs'] as const satisfies readonly PageName[];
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
  latencyProfile: null as LatencyProfileResultMessage | null,
  /** Replies that later sections use; kept as they came. */
  extras: {} as Record<string, unknown>,
});

let pending: StateMessage | null = null;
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
  const { toasts, logs, ...rest } = msg;
  const base = app.s as unknown as Record<string, unknown>;
  for (const [key, value] of Object.entries(rest)) {
    const next = patch(base[key], value);
    if (next !== base[key]) base[key] = next;
  }
  if (logs) app.logs = patch(app.logs, logs);
  app.toasts = addToasts(app.toasts, toasts, Date.now());
  if (app.capture && Array.isArray(toasts) && toasts.some((t) => t && t.msg === 'Capture cancelled')) {
    app.capture = null;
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

export function handleMessage(msg: InboundMessage): void {
  switch (msg.type) {
    case 'state':
      queueState(msg);
      break;
    case 'keyCaptured': {
      const capture = app.capture;
      app.capture = null;
      if (!capture) break;
      const follow = captureFollowUp(capture.intent, Number(msg.vk), String(msg.name ?? ''));
      if (follow) send(follow.action, follow.fields as never);
      break;
    }
    case 'seqSignal': {
      const ms = delayCountdownMs(msg);
      if (ms !== null) app.countdownEnd = performance.now() + ms;
      break;
    }
    case 'latencyStats':
      app.latency = msg;
      break;
    case 'latencyProfileResult':
      app.latencyProfile = msg;
      break;
    default:
      handleStepMessage(msg);
      // fontReady, uiPrefsReady, triggersData, statsData, bgImageReady and the
      // rest belong to sections of later releases; keep the newest of each.
      app.extras[msg.type] = msg;
  }
}

export function startKeyCapture(capture: Capture, target: Parameters<typeof send<'startKeyCapture'>>[1]): void {
  app.capture = capture;
  send('startKeyCapture', target);
}

export function cancelKeyCapture(): void {
  if (!app.capture) return;
  app.capture = null;
  send('cancelKeyCapture', {});
}

export function goTo(section: Section): void {
  if (app.page === section) return;
  app.page = section;
  send('setLastPage', { value: section });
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
  setInterval(() => {
    const kept = expireToasts(app.toasts, Date.now());
    if (kept !== app.toasts) app.toasts = kept;
  }, 500);
}
