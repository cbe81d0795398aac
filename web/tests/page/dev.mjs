// `npm run dev` loads this before the page: the page tests' fake program, which answers the
// page's start-up with a lived-in state. Commands the page sends are printed to the console and
// kept in window.__sent; window.__deliver(message) delivers any program message by hand.
import { installFakeBridge } from './fake_bridge.mjs';
import { sampleState } from './fixture.mjs';

installFakeBridge();
const record = window.chrome.webview.postMessage;
window.chrome.webview.postMessage = (text) => {
  record(text);
  const command = window.__sent.at(-1);
  console.info('page ->', command);
  // The program answers the page's first message with the whole state.
  if (command.action === 'pageReady') setTimeout(() => window.__deliver(sampleState()));
};
