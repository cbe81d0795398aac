// The page's one way to the program: window.chrome.webview.

import { encodeCommand, type CommandName, type Commands } from './protocol';

export interface WebViewHost {
  postMessage(message: string): void;
  addEventListener(type: 'message', listener: (event: { data: unknown }) => void): void;
}

declare global {
  interface Window {
    chrome?: { webview?: WebViewHost };
  }
}

function host(): WebViewHost | null {
  return typeof window !== 'undefined' ? (window.chrome?.webview ?? null) : null;
}

export function send<K extends CommandName>(action: K, fields: Commands[K]): void {
  // Outside the program (a plain browser) there is nobody to talk to.
  host()?.postMessage(encodeCommand(action, fields));
}

export function listen(handler: (data: unknown) => void): boolean {
  const h = host();
  if (!h) return false;
  h.addEventListener('message', (event) => handler(event.data));
  return true;
}
