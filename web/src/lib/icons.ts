// Every icon of the page, drawn in the text colour (currentColor). An icon is outlined (stroked at
// its width, which a use may change) unless a shape says it is filled.

export type Shape =
  | { d: string; filled?: boolean }
  | { rect: readonly [x: number, y: number, w: number, h: number, rx?: number]; filled?: boolean }
  | { circle: readonly [cx: number, cy: number, r: number]; filled?: boolean };

export interface IconShape {
  /** The drawing's box: width and height in its own units. */
  box: readonly [number, number];
  stroke: number;
  /** Rounded line ends and corners. */
  round?: boolean;
  shapes: readonly Shape[];
}

const icon = (box: number | readonly [number, number], stroke: number, shapes: Shape[], round = false): IconShape => ({
  box: typeof box === 'number' ? [box, box] : box,
  stroke,
  round,
  shapes,
});

export const ICONS = {
  logo: icon(16, 1.6, [{ circle: [8, 8, 6.5] }, { circle: [8, 8, 2.4], filled: true }]),
  copy: icon(16, 1.3, [{ rect: [5, 5, 9, 9, 1.5] }, { d: 'M3 11V3.5C3 2.7 3.7 2 4.5 2H11' }]),
  delete: icon(16, 1.3, [{ d: 'M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.6 9h5.8l.6-9' }]),
  expand: icon(16, 1.5, [{ d: 'M4 6l4 4 4-4' }]),
  chevron: icon(10, 1.3, [{ d: 'M2 3.5l3 3 3-3' }]),
  export: icon(16, 1.4, [{ d: 'M8 2v8M4.5 6.5L8 10l3.5-3.5M3 13.5h10' }], true),
  undo: icon(16, 1.6, [{ d: 'M5 3L2 6l3 3M2.5 6H10a4 4 0 010 8H6' }]),
  redo: icon(16, 1.6, [{ d: 'M11 3l3 3-3 3M13.5 6H6a4 4 0 000 8h4' }]),
  pause: icon(12, 2, [{ d: 'M3 2v8M9 2v8' }]),
  stop: icon(12, 0, [{ rect: [2, 2, 8, 8, 1], filled: true }]),
  play: icon(12, 0, [{ d: 'M3 1.5v9l7.5-4.5z', filled: true }]),
  clickerStop: icon(24, 0, [{ rect: [6, 6, 12, 12, 2], filled: true }]),
  clickerStart: icon(24, 0, [{ d: 'M8 5.5v13l10.5-6.5z', filled: true }]),
  minimise: icon(10, 1.2, [{ d: 'M1 5h8' }]),
  snap: icon([12, 10], 1.1, [{ rect: [0.6, 0.6, 10.8, 8.8] }, { d: 'M6 0.6v8.8' }]),
  restore: icon(10, 1.2, [{ rect: [1.5, 3.5, 5, 5] }, { d: 'M3.5 3.5V1.5h5v5h-2' }]),
  maximise: icon(10, 1.2, [{ rect: [1.5, 1.5, 7, 7] }]),
  close: icon(10, 1.2, [{ d: 'M1.5 1.5l7 7M8.5 1.5l-7 7' }]),
  // The sections of the sidebar.
  Dashboard: icon(16, 1.4, [{ d: 'M2 2h5v6H2zM9 2h5v3H9zM9 7h5v7H9zM2 10h5v4H2z' }], true),
  Outputs: icon(16, 1.4, [{ d: 'M8 1.5v3M8 11.5v3M1.5 8h3M11.5 8h3M8 5.5a2.5 2.5 0 1 0 0 5a2.5 2.5 0 0 0 0-5' }], true),
  Sequences: icon(16, 1.4, [{ d: 'M2 3h2M6 3h8M2 8h2M6 8h8M2 13h2M6 13h8' }], true),
  Settings: icon(16, 1.4, [{ d: 'M2 4h7M12 4h2M2 12h2M7 12h7M9 2.5v3M11 2.5v3M4 10.5v3M6 10.5v3' }], true),
  Logs: icon(16, 1.4, [{ d: 'M3 1.5h7l3 3v10H3zM5 7h6M5 10h6M5 13h4' }], true),
  Profiles: icon(16, 1.4, [{ d: 'M8 2a2.5 2.5 0 1 0 0 5a2.5 2.5 0 0 0 0-5M3 14c0-3 2.2-5 5-5s5 2 5 5z' }], true),
  Triggers: icon(16, 1.4, [{ d: 'M9 1.5L3.5 9H8l-1 5.5L12.5 7H8z' }], true),
  Statistics: icon(16, 1.4, [{ d: 'M2 14h12M4 12V8M7 12V4M10 12V6.5M13 12V2.5' }], true),
  Help: icon(
    16,
    1.4,
    [
      {
        d: 'M8 1.5a6.5 6.5 0 1 0 0 13a6.5 6.5 0 0 0 0-13M6.2 6.2a1.9 1.9 0 1 1 2.6 1.8c-.5.3-.8.7-.8 1.3v.4M8 11.6v.4',
      },
    ],
    true,
  ),
} as const satisfies Record<string, IconShape>;

export type IconName = keyof typeof ICONS;
