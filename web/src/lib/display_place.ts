// Where an on-screen display stands on its monitor, one axis at a time: a stored value of 0 or
// more is a distance in pixels from the monitor's left (or top) edge; a negative value names an
// edge or the middle. The two displays read the negative values a little differently, and each
// has its own default.

export interface Anchor {
  value: number;
  label: string;
}

export interface Axis {
  /** The named places, the default first. */
  anchors: readonly Anchor[];
  /** Where a negative value that names no place puts the display. */
  otherNegative: number;
  /** The choice of a distance in pixels. */
  pixels: string;
}

const ACROSS = 'Pixels from the left';
const DOWN = 'Pixels from the top';

/** The clicks-per-second display: top centre unless set; other negatives mean the left or top. */
export const CPS_ACROSS: Axis = {
  anchors: [
    { value: -1001, label: 'Automatic (centred)' },
    { value: -1000, label: 'Left edge' },
    { value: -1002, label: 'Right edge' },
  ],
  otherNegative: -1000,
  pixels: ACROSS,
};
export const CPS_DOWN: Axis = {
  anchors: [
    { value: -1010, label: 'Automatic (top)' },
    { value: -1011, label: 'Middle' },
    { value: -1012, label: 'Bottom edge' },
  ],
  otherNegative: -1010,
  pixels: DOWN,
};

/** The sequence display: bottom right unless set; other negatives mean the right or bottom. */
export const SEQ_ACROSS: Axis = {
  anchors: [
    { value: -1, label: 'Automatic (right)' },
    { value: -1000, label: 'Left edge' },
    { value: -1001, label: 'Centred' },
  ],
  otherNegative: -1,
  pixels: ACROSS,
};
export const SEQ_DOWN: Axis = {
  anchors: [
    { value: -1, label: 'Automatic (bottom)' },
    { value: -1010, label: 'Top edge' },
    { value: -1011, label: 'Middle' },
  ],
  otherNegative: -1,
  pixels: DOWN,
};

/** The choice that shows a stored value: an anchor's value as text, or "px" for a distance. */
export function placeChoice(axis: Axis, value: number): string {
  if (value >= 0) return 'px';
  return String(axis.anchors.some((a) => a.value === value) ? value : axis.otherNegative);
}

/** The choices of one axis for a select. */
export function placeOptions(axis: Axis): { value: string; label: string }[] {
  return [
    ...axis.anchors.map((a) => ({ value: String(a.value), label: a.label })),
    { value: 'px', label: axis.pixels },
  ];
}

/** The value to store for a choice: the anchor, or the distance kept when it was one already. */
export function placeValue(choice: string, current: number): number {
  if (choice !== 'px') return Number(choice);
  return current >= 0 ? current : 0;
}
