// A figure that changes while the page is in front (the clicks per second, the session time, the
// system figures) is set by replacing its element's text, never by changing the data of the text
// node in it: in the program's web view (WebKitGTK, compositing off) a text node whose data
// changes starts WebKit's display clock, which then ticks for a third of a second, waking both
// processes some 25 times for a figure that changes once a second (and 100 a second while
// clicking), while a replaced text node is only laid out and drawn.

/** Shows `value` as the element's whole text. */
export function shownText(node: HTMLElement, value: string) {
  node.textContent = value;
  return {
    update(next: string) {
      if (node.textContent !== next) node.textContent = next;
    },
  };
}
