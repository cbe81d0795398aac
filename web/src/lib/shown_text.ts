// A figure that changes while the page is in front (the clicks per second, the session time, the
// system figures) is set by replacing its element's text, never by changing the data of the text
// node in it: in the program's web view (WebKitGTK, compositing off) a text node whose data
// changes starts WebKit's display clock, which then ticks for a third of a second, waking both
// processes some 25 times for a figure that changes once a second (and 100 a second while
// clicking), while a replaced text node is only laid out and drawn.

import { ownFrames } from './own_frame';

function setText(node: HTMLElement, value: string): void {
  if (node.textContent !== value) node.textContent = value;
}

/** Shows `value` as the element's whole text. */
export function shownText(node: HTMLElement, value: string) {
  node.textContent = value;
  return {
    update: (next: string) => setText(node, next),
  };
}

/**
 * An action like `shownText` for texts that follow a message in a frame of their own (see
 * own_frame.ts), named `key` there: the texts given to it wait together and are set in one such
 * frame, on their elements directly. Through the page's state each would make the page's runtime
 * run an update of its own, with its effects, beside the message's.
 */
export function ownFrameText(key: string) {
  const waiting = new Map<HTMLElement, string>();
  const apply = () => {
    for (const [node, text] of waiting) setText(node, text);
    waiting.clear();
  };
  return (node: HTMLElement, value: string) => {
    // A text shown anew (a page that loads, a section opened) shows the figure of the moment.
    node.textContent = value;
    return {
      update(next: string) {
        if (node.textContent !== next) {
          waiting.set(node, next);
          ownFrames().set(key, apply);
        } else if (waiting.delete(node) && waiting.size === 0) {
          ownFrames().cancel(key);
        }
      },
      destroy() {
        if (waiting.delete(node) && waiting.size === 0) ownFrames().cancel(key);
      },
    };
  };
}
