// The fake program's side of window.chrome.webview: records every command the page sends in
// window.__sent and lets the caller deliver program messages through window.__deliver.
// It must stay self-contained: the page tests pass its source to the browser as an init script.
export function installFakeBridge() {
  const listeners = [];
  window.__sent = [];
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(text) {
      window.__sent.push(typeof text === 'string' ? JSON.parse(text) : { __notText: text });
    },
    addEventListener(type, fn) {
      if (type === 'message') listeners.push(fn);
    },
  };
  window.__deliver = (data) => {
    for (const fn of listeners) fn({ data });
  };
}
