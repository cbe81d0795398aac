// How the page looks: the preferences the page keeps in ui_prefs.json through
// the program, the custom font and the background picture.

import { b64Json, utf8ToB64 } from './b64';
import { send } from './bridge';
import type {
  BgImageChunkBeginMessage,
  BgImageChunkDataMessage,
  BgImageReadyMessage,
  BgLibThumbMessage,
  BgLibraryMessage,
} from './protocol';
import { settingIn } from './limits';
import { safeColor } from './reducers';

export interface UiPrefs {
  theme: string;
  /** 'system', 'mono' or 'custom' (the font the user gave). */
  font: string;
  fontSize: number;
  osdAccent: string;
  osdBg: string;
  osdText: string;
  /** Turns starting with the system off once after every load. */
  autostartOff: boolean;
}

export function defaultPrefs(): UiPrefs {
  return {
    theme: 'midnight',
    font: 'system',
    fontSize: 13,
    osdAccent: '#4D99FF',
    osdBg: '#0E1218',
    osdText: '#E6EDF3',
    autostartOff: false,
  };
}

/** Merges a stored object over the current preferences; keys of the wrong type are ignored. */
export function mergePrefs(into: UiPrefs, stored: unknown): UiPrefs {
  if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return into;
  const src = stored as Record<string, unknown>;
  const out = into as unknown as Record<string, unknown>;
  for (const key of Object.keys(defaultPrefs())) {
    if (key in src && typeof src[key] === typeof out[key]) out[key] = src[key];
  }
  return into;
}

export const SAVE_DELAY_MS = 350;
export const BLOB_PREFIX = 'tavrin://app/';

export const look = $state({
  prefs: defaultPrefs(),
  /** The custom font as a data URL, '' when none. */
  fontUrl: '',
  fontReady: false,
  bg: { url: '', opacity: 0.55 },
  library: { active: '', items: [] as { id: string; ext: string }[] },
  thumbs: {} as Record<string, string>,
  /** The saved pictures whose file the program could not find or read. */
  missing: {} as Record<string, boolean>,
});

// Saving waits for the stored preferences or a change by the user: an early
// save of the defaults would overwrite what is stored.
let prefsKnown = false;
let prefsDirty = false;
let saveTimer: ReturnType<typeof setTimeout> | null = null;

function saveNow(): void {
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = null;
  if (!prefsKnown && !prefsDirty) return;
  prefsDirty = false;
  send('saveUiPrefs', { data: utf8ToB64(JSON.stringify(look.prefs)) });
}

export function setPref<K extends keyof UiPrefs>(key: K, value: UiPrefs[K]): void {
  look.prefs[key] = value;
  prefsDirty = true;
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = setTimeout(saveNow, SAVE_DELAY_MS);
  if (key === 'osdAccent' || key === 'osdBg' || key === 'osdText') sendOverlayColors();
}

/** Saves a waiting change at once (the page is being hidden or unloaded). */
export function flushPrefs(): void {
  if (prefsDirty) saveNow();
}

let hotkeyName = () => '';
export function overlayHotkeyFrom(fn: () => string): void {
  hotkeyName = fn;
}

export function sendOverlayColors(): void {
  const p = look.prefs;
  send('setOverlayColors', {
    accent: safeColor(p.osdAccent, ''),
    bg: safeColor(p.osdBg, ''),
    text: safeColor(p.osdText, ''),
    hotkey: hotkeyName(),
  });
}

export function onUiPrefs(b64: string): void {
  mergePrefs(look.prefs, b64Json(b64));
  const first = !prefsKnown;
  prefsKnown = true;
  if (!first) return;
  // The display colours live only in the program's memory: hand them over again.
  sendOverlayColors();
  if (look.prefs.autostartOff) send('setStartWithWindows', { value: 'false' });
}

// ---------------------------------------------------------------- font

let fontSeq = 0;

export async function onFont(data: string): Promise<void> {
  const mine = ++fontSeq;
  // Only a data URL becomes a font: the page never loads a font from elsewhere.
  if (typeof data !== 'string' || !data.startsWith('data:')) {
    look.fontUrl = '';
    look.fontReady = false;
    return;
  }
  look.fontUrl = data;
  try {
    const face = new FontFace('TavrinCustom', `url("${data.replace(/"/g, '%22')}")`);
    await face.load();
    if (mine !== fontSeq) return;
    document.fonts.add(face);
    look.fontReady = true;
  } catch {
    if (mine === fontSeq) look.fontReady = false;
  }
}

export function setCustomFont(dataUrl: string): void {
  send('setCustomFont', { data: dataUrl });
  void onFont(dataUrl);
  if (dataUrl && look.prefs.font !== 'custom') setPref('font', 'custom');
  if (!dataUrl && look.prefs.font === 'custom') setPref('font', 'system');
}

// ---------------------------------------------------------------- background

// A picture that failed from the program's own host is asked for once more as
// a data URL; a fresh file URL arms that fallback again.
let fallbackArmed = false;
let chunks: string[] | null = null;
let chunkOpacity = 0.55;

function show(url: string, opacity: unknown): void {
  look.bg.url = url;
  look.bg.opacity = settingIn('bgImageOpacity', Number(opacity), look.bg.opacity);
}

export function onBgImageReady(m: BgImageReadyMessage): void {
  const file = typeof m.fileUrl === 'string' ? m.fileUrl : '';
  if (file) {
    fallbackArmed = true;
    show(file, m.opacity);
  } else {
    show(typeof m.dataUrl === 'string' ? m.dataUrl : '', m.opacity);
  }
}

export function onBgChunkBegin(m: BgImageChunkBeginMessage): void {
  chunks = [];
  chunkOpacity = Number(m.opacity);
}

export function onBgChunkData(m: BgImageChunkDataMessage): void {
  if (chunks && typeof m.data === 'string') chunks.push(m.data);
}

export function onBgChunkEnd(): void {
  if (!chunks) return;
  const url = chunks.join('');
  chunks = null;
  show(url, chunkOpacity);
}

/** The background picture did not load. */
export function onBgError(): void {
  if (fallbackArmed && look.bg.url.startsWith(BLOB_PREFIX)) {
    fallbackArmed = false;
    send('requestBgImageDataUrl', {});
  }
}

export function clearBackground(): void {
  look.bg.url = '';
  send('setBgImage', { data: '' });
}

export function onBgLibrary(m: BgLibraryMessage): void {
  const items = Array.isArray(m.items) ? m.items.filter((i) => i && typeof i.id === 'string') : [];
  look.library = { active: typeof m.active === 'string' ? m.active : '', items };
  // A picture removed and added again is asked for afresh.
  const listed = new Set(items.map((i) => i.id));
  for (const id of Object.keys(look.missing)) if (!listed.has(id)) delete look.missing[id];
  for (const id of Object.keys(look.thumbs)) if (!listed.has(id)) delete look.thumbs[id];
  for (const item of items) {
    if (!(item.id in look.thumbs)) {
      look.thumbs[item.id] = '';
      send('bgLibThumb', { id: item.id });
    }
  }
}

export function onBgLibThumb(m: BgLibThumbMessage): void {
  if (typeof m.id !== 'string') return;
  if (m.missing === true) look.missing[m.id] = true;
  else if (typeof m.data === 'string' && m.data.startsWith('data:')) look.thumbs[m.id] = m.data;
}

/** For tests: the state of a fresh page. */
export function resetLook(): void {
  look.prefs = defaultPrefs();
  look.fontUrl = '';
  look.fontReady = false;
  look.bg = { url: '', opacity: 0.55 };
  look.library = { active: '', items: [] };
  look.thumbs = {};
  look.missing = {};
  prefsKnown = prefsDirty = fallbackArmed = false;
  chunks = null;
}
