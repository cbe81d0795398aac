// The other messages from the program: parsed objects whose "type" names them.
import type { StateMessage } from './state';

export interface KeyCapturedMessage {
  type: 'keyCaptured';
  vk: number;
  name: string;
}
export interface LatencyStatsMessage {
  type: 'latencyStats';
  mean: number;
  stddev: number;
  p95: number;
  p99: number;
  min: number;
  max: number;
  samples: number;
  jitterScore: number;
  buckets: number[];
  bucketWidthUs: number;
  bucketRangeUs: number;
}
/** Its one toast text is "__delay_countdown__:" followed by milliseconds. */
export interface SeqSignalMessage {
  type: 'seqSignal';
  toasts: string[];
}
export interface FontReadyMessage {
  type: 'fontReady';
  data: string;
}
export interface UiPrefsReadyMessage {
  type: 'uiPrefsReady';
  b64: string;
}
export interface PickCommitMessage {
  type: 'pickColorCommit' | 'pickPosCommit';
  x: number;
  y: number;
  hex: string;
  r: number;
  g: number;
  b: number;
}
export interface LatencyProfileResultMessage {
  type: 'latencyProfileResult';
  avgUs: number;
  jitterUs: number;
}
export interface OcrTestResultMessage {
  type: 'ocrTestResult';
  text: string;
}
export interface BgLibraryMessage {
  type: 'bgLibrary';
  active: string;
  items: { id: string; ext: string }[];
}
export interface BgImageReadyMessage {
  type: 'bgImageReady';
  path: string;
  opacity: number;
  fileUrl?: string;
  dataUrl: string;
}
export interface BgImageChunkBeginMessage {
  type: 'bgImageChunkBegin';
  opacity: number;
}
export interface BgImageChunkDataMessage {
  type: 'bgImageChunkData';
  data: string;
}
export interface BgImageChunkEndMessage {
  type: 'bgImageChunkEnd';
}
export interface BgLibThumbMessage {
  type: 'bgLibThumb';
  id: string;
  ext?: string;
  data?: string;
  /** The picture's file is gone or could not be read. */
  missing?: boolean;
}
export interface CfgSnapshotsMessage {
  type: 'cfgSnapshots';
  items: string[];
}
export interface StatsDataMessage {
  type: 'statsData';
  stats: Record<string, unknown>;
}
export interface PickRegionCommitMessage {
  type: 'pickRegionCommit';
  x: number;
  y: number;
  w: number;
  h: number;
}
export interface ImageCapturedMessage {
  type: 'imageCaptured';
  x: number;
  y: number;
  w: number;
  h: number;
  pixels: string;
}
export interface ActionPixelsMessage {
  type: 'actionPixels';
  idx: number;
  w: number;
  h: number;
  pixels: string;
}
export interface ColorTestResultMessage {
  type: 'colorTestResult';
  ok: boolean;
  r: number;
  g: number;
  b: number;
  matched: boolean;
}
export interface ImageTestResultMessage {
  type: 'imageTestResult';
  pixels: string;
  w: number;
  h: number;
  pct: number;
  matched: boolean;
}
export interface MonitorListMessage {
  type: 'monitorList';
  monitors: { device: string; label: string; primary: boolean }[];
  enabled: boolean;
  target: string;
  cpsTarget: string;
  [key: string]: unknown;
}
export interface SeqActivityOsdMessage {
  type: 'seqActivityOsd';
  enabled: boolean;
  show_always: boolean;
  x: number;
  y: number;
}
export interface TriggerStateMessage {
  type: 'triggerState';
  fgTitle: string;
  idleSec: number;
  titles: string[];
  pixels: { x: number; y: number; hex: string }[];
}
export interface TriggersDataMessage {
  type: 'triggersData';
  b64: string;
}
/** A folder or an address that no program of the desktop would open, for the user to copy. */
export interface OpenFailedMessage {
  type: 'openFailed';
  what: 'folder' | 'address';
  target: string;
}

export type InboundMessage =
  | StateMessage
  | KeyCapturedMessage
  | LatencyStatsMessage
  | SeqSignalMessage
  | FontReadyMessage
  | UiPrefsReadyMessage
  | PickCommitMessage
  | LatencyProfileResultMessage
  | OcrTestResultMessage
  | BgLibraryMessage
  | BgImageReadyMessage
  | BgImageChunkBeginMessage
  | BgImageChunkDataMessage
  | BgImageChunkEndMessage
  | BgLibThumbMessage
  | CfgSnapshotsMessage
  | StatsDataMessage
  | PickRegionCommitMessage
  | ImageCapturedMessage
  | ActionPixelsMessage
  | ColorTestResultMessage
  | ImageTestResultMessage
  | MonitorListMessage
  | SeqActivityOsdMessage
  | TriggerStateMessage
  | TriggersDataMessage
  | OpenFailedMessage;

export type InboundType = InboundMessage['type'];

export const INBOUND_TYPES = [
  'state',
  'keyCaptured',
  'latencyStats',
  'seqSignal',
  'fontReady',
  'uiPrefsReady',
  'pickColorCommit',
  'pickPosCommit',
  'latencyProfileResult',
  'ocrTestResult',
  'bgLibrary',
  'bgImageReady',
  'bgImageChunkBegin',
  'bgImageChunkData',
  'bgImageChunkEnd',
  'bgLibThumb',
  'cfgSnapshots',
  'statsData',
  'pickRegionCommit',
  'imageCaptured',
  'actionPixels',
  'colorTestResult',
  'imageTestResult',
  'monitorList',
  'seqActivityOsd',
  'triggerState',
  'triggersData',
  'openFailed',
] as const satisfies readonly InboundType[];

const inboundSet: ReadonlySet<string> = new Set(INBOUND_TYPES);

/**
 * Accepts event.data as the program posts it (an object); a string is parsed
 * as JSON in case a host posts text. Anything else, or an unknown type, is null.
 */
export function decodeInbound(data: unknown): InboundMessage | null {
  let value = data;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const type = (value as { type?: unknown }).type;
  if (typeof type !== 'string' || !inboundSet.has(type)) return null;
  return value as InboundMessage;
}

export const DELAY_COUNTDOWN_PREFIX = '__delay_countdown__:';

/** Milliseconds of a seqSignal countdown, or null when the message carries none. */
export function delayCountdownMs(msg: SeqSignalMessage): number | null {
  if (!Array.isArray(msg.toasts)) return null;
  for (const t of msg.toasts) {
    if (typeof t === 'string' && t.startsWith(DELAY_COUNTDOWN_PREFIX)) {
      const ms = Number.parseInt(t.slice(DELAY_COUNTDOWN_PREFIX.length), 10);
      if (Number.isFinite(ms) && ms > 0) return ms;
    }
  }
  return null;
}
