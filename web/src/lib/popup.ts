// Pop-ups (menus, the step type list) drawn in one layer over the whole window, next to the
// control that opened them and always inside the window: below it where there is room, else
// above; from its left edge, else from its right edge, else pushed in from the window's edge.
//
// The layer exists because the content area contains its layout for speed, which makes it the
// box that fixed-position children are placed in: a menu inside it would be placed as if the
// content's corner were the window's.

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Placement {
  left: number;
  top: number;
  /** Where the menu must scroll to stay inside the window. */
  maxHeight: number;
  up: boolean;
}

/** Space kept between a pop-up and the window's edge, and between a pop-up and its control. */
export const EDGE = 4;
export const GAP = 2;

/**
 * Where a pop-up of `size` goes for a control at `anchor`, in a window of `view` (all in the
 * same units, the window's corner at 0, 0).
 */
export function placePopup(
  anchor: Box,
  size: { width: number; height: number },
  view: { width: number; height: number },
): Placement {
  const below = view.height - EDGE - (anchor.top + anchor.height + GAP);
  const above = anchor.top - GAP - EDGE;
  const up = size.height > below && above > below;
  const room = Math.max(0, up ? above : below);
  const height = Math.min(size.height, room);
  const top = up ? anchor.top - GAP - height : anchor.top + anchor.height + GAP;

  const right = view.width - EDGE;
  let left = anchor.left;
  if (left + size.width > right) left = anchor.left + anchor.width - size.width;
  if (left + size.width > right) left = right - size.width;
  if (left < EDGE) left = EDGE;
  return { left, top, maxHeight: room, up };
}

let layer: HTMLElement | null = null;

/** The element that pop-ups are drawn in; App sets it once. */
export function setPopupLayer(el: HTMLElement | null): void {
  layer = el;
}

/**
 * Svelte action: draws the node in the pop-up layer next to `anchor`, placed again when the
 * pop-up changes size. The node's own size must not depend on where it sits.
 */
export function popup(node: HTMLElement, anchor: HTMLElement | undefined) {
  let target = anchor;
  const host = layer ?? document.body;
  host.appendChild(node);
  node.style.position = 'absolute';

  const place = () => {
    if (!target || !node.isConnected) return;
    const hostRect = host.getBoundingClientRect();
    // Rectangles come in the page's units, sizes and styles in the layer's own (the two differ
    // under the page's zoom in some engines): convert once.
    const k = hostRect.width > 0 ? host.offsetWidth / hostRect.width : 1;
    const r = target.getBoundingClientRect();
    node.style.maxHeight = '';
    const at = placePopup(
      { left: (r.left - hostRect.left) * k, top: (r.top - hostRect.top) * k, width: r.width * k, height: r.height * k },
      { width: node.offsetWidth, height: node.offsetHeight },
      { width: host.offsetWidth, height: host.offsetHeight },
    );
    node.style.left = `${Math.round(at.left)}px`;
    node.style.top = `${Math.round(at.top)}px`;
    if (at.maxHeight < node.offsetHeight) node.style.maxHeight = `${Math.floor(at.maxHeight)}px`;
    node.dataset.up = String(at.up);
  };
  place();
  const resized = typeof ResizeObserver === 'function' ? new ResizeObserver(place) : null;
  resized?.observe(node);
  return {
    update(next: HTMLElement | undefined) {
      target = next;
      place();
    },
    destroy() {
      resized?.disconnect();
      node.remove();
    },
  };
}
