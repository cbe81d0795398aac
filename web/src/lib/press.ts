/**
 * Handlers for a control that acts on the mouse press, not on the click: a stop or a pause must not
 * wait for the release. Until then the page can change under the pointer (a redraw, keys that a
 * running sequence types into the window scrolling it), and the click would land elsewhere or not
 * at all. The second press of a double click does nothing; a click from the keyboard, which has no
 * press before it, acts.
 */
export function actOnPress(act: () => void): {
  onmousedown: (e: MouseEvent) => void;
  onclick: (e: MouseEvent) => void;
} {
  return {
    onmousedown: (e) => {
      if (e.button === 0 && e.detail <= 1) act();
    },
    onclick: (e) => {
      if (e.detail === 0) act();
    },
  };
}
