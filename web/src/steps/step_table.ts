// The step editor's one table: every key that seqAddAction and seqEditAction
// read, with how the program converts and clamps it, and for every step type
// the keys its form shows. Forms are drawn from this table and edits are built
// from it, so a form cannot show a field that its command does not take.

/** How the program reads a key's text. */
export type Conversion = 'int' | 'int64' | 'byte' | 'flag' | 'bool' | 'boolNotFalse' | 'text' | 'combo';

/** How the form shows a key. Keys drawn by another key's control are 'part'. */
export type Control =
  | 'number'
  | 'check'
  | 'text'
  | 'longtext'
  | 'choice'
  | 'key' // a captured key: the code here, its name in nameKey
  | 'color' // the red key; green and blue follow as parts
  | 'template' // the image template's pixel text
  | 'sequence' // another sequence: its id here, its name in nameKey
  | 'combo' // a list of captured keys
  | 'part';

export interface Choice {
  value: number;
  label: string;
}

export interface StepKey {
  key: string;
  label: string;
  conversion: Conversion;
  control: Control;
  /** The clamp of the command, where it has one. */
  min?: number;
  max?: number;
  unit?: string;
  choices?: readonly Choice[];
  /** Where the state message carries the value, when not under the key itself. */
  stateKey?: string;
  /** The key that carries a captured key's or a sequence's name. */
  nameKey?: string;
  /** The colour control's green and blue keys. */
  green?: string;
  blue?: string;
}

const n = (key: string, label: string, extra: Partial<StepKey> = {}): StepKey => ({
  key,
  label,
  conversion: 'int',
  control: 'number',
  ...extra,
});
const ms = (key: string, label: string, extra: Partial<StepKey> = {}) => n(key, label, { unit: 'ms', ...extra });
const px = (key: string, label: string, extra: Partial<StepKey> = {}) => n(key, label, { unit: 'px', ...extra });
const check = (key: string, label: string): StepKey => ({ key, label, conversion: 'bool', control: 'check' });
const text = (key: string, label: string, extra: Partial<StepKey> = {}): StepKey => ({
  key,
  label,
  conversion: 'text',
  control: 'text',
  ...extra,
});
const choice = (key: string, label: string, labels: readonly string[], extra: Partial<StepKey> = {}): StepKey => ({
  key,
  label,
  conversion: 'int',
  control: 'choice',
  choices: labels.map((l, value) => ({ value, label: l })),
  ...extra,
});
const part = (key: string, label: string, conversion: Conversion, extra: Partial<StepKey> = {}): StepKey => ({
  key,
  label,
  conversion,
  control: 'part',
  ...extra,
});

const DETECT_ACTIONS = [
  'Wait until it matches',
  'Wait until it no longer matches',
  'Stop the run if it matches',
  'Stop the run if it does not',
  'Skip the next step if it matches',
  'Skip the next step if it does not',
];
const FOUND_ACTIONS = [
  'Wait until found',
  'Wait until gone',
  'Stop the run if found',
  'Stop the run if gone',
  'Skip the next step if found',
  'Skip the next step if gone',
];
const BUTTONS = ['Left click', 'Right click', 'Double click'];
export const LOOP_CHOICES = [
  'Once',
  'Repeat N times',
  'Forever',
  'While trigger held',
  'Until mouse moves',
  'Until a key is pressed',
];

/** Every key of the two step commands, in the program's order. */
export const STEP_KEYS: readonly StepKey[] = [
  n('type', 'Step type', { conversion: 'byte', control: 'part' }),
  px('x', 'X'),
  px('y', 'Y'),
  check('click_use_pos', 'Move to the position first'),
  n('vk', 'Key', { control: 'key', nameKey: 'vk_name' }),
  part('vk_name', 'Key name', 'text'),
  ms('delay_ms', 'Wait'),
  n('scroll_delta', 'Direction', {
    control: 'choice',
    choices: [
      { value: 120, label: 'Up' },
      { value: -120, label: 'Down' },
    ],
  }),
  n('scroll_amount', 'Notches', { min: 1 }),
  {
    key: 'absolute_pos',
    label: 'Screen position (off: offset from the cursor)',
    conversion: 'boolNotFalse',
    control: 'check',
  },
  text('text', 'Text', { control: 'longtext', stateKey: 'text_to_type' }),

  px('detect_x', 'X'),
  px('detect_y', 'Y'),
  n('detect_r', 'Colour', { conversion: 'byte', control: 'color', green: 'detect_g', blue: 'detect_b' }),
  part('detect_g', 'Green', 'byte'),
  part('detect_b', 'Blue', 'byte'),
  n('detect_tolerance', 'Tolerance'),
  choice('detect_action', 'When checked', DETECT_ACTIONS),
  ms('detect_timeout_ms', 'Time limit'),
  choice('detect_on_match', 'On a match', ['Nothing', 'Move the cursor there', 'Click there', 'Send the webhook']),
  text('detect_wh_url', 'Webhook URL'),
  text('detect_wh_msg', 'Webhook message'),
  choice('detect_pos_mode', 'Where', ['At the point', 'Under the cursor', 'Scan a region']),
  px('detect_scan_w', 'Scan width'),
  px('detect_scan_h', 'Scan height'),
  ms('detect_poll_ms', 'Check every', { min: 1, max: 100 }),
  n('detect_hits_required', 'Matches in a row', { min: 1, max: 20 }),

  text('wh_url', 'URL'),
  text('wh_message', 'Message', { control: 'longtext' }),

  check('smooth', 'Glide the cursor'),
  ms('smooth_ms', 'Glide time'),
  ms('smooth_click_delay_ms', 'Pause before pressing'),

  px('img_x', 'X'),
  px('img_y', 'Y'),
  px('img_w', 'Width', { min: 1 }),
  px('img_h', 'Height', { min: 1 }),
  n('img_tolerance', 'Tolerance'),
  choice('img_action', 'When checked', FOUND_ACTIONS),
  ms('img_timeout_ms', 'Time limit'),
  n('img_match_pct', 'Pixels that must match', { unit: '%', min: 1, max: 100 }),
  text('img_pixels_hex', 'Template', { control: 'template' }),

  px('ocr_x', 'X'),
  px('ocr_y', 'Y'),
  px('ocr_w', 'Width'),
  px('ocr_h', 'Height'),
  text('ocr_text', 'Text to find'),
  choice('ocr_match_mode', 'A line', ['Contains it', 'Equals it', 'Begins with it']),
  check('ocr_case_sensitive', 'Match case'),
  choice('ocr_action', 'When checked', FOUND_ACTIONS),
  ms('ocr_timeout_ms', 'Time limit'),
  choice('ocr_on_found', 'When found', ['Nothing', 'Left click on it', 'Double click on it', 'Right click on it']),

  text('play_seq_id', 'Sequence', { control: 'sequence', nameKey: 'play_seq_name' }),
  part('play_seq_name', 'Sequence name', 'text'),
  choice('play_seq_loop_mode', 'Loop', LOOP_CHOICES),
  n('play_seq_repeat_n', 'Repeat count', { min: 1 }),
  check('play_seq_wait', 'Wait until it has finished'),
  check('play_seq_stop', 'Stop it instead of starting it'),

  choice('if_condition', 'Skip when', [
    'The colour matches',
    'The colour does not match',
    'The image is found',
    'The image is not found',
  ]),
  n('if_skip_count', 'Steps to skip', { min: 1 }),
  n('scroll_dir', 'Direction', {
    control: 'choice',
    choices: [
      { value: 1, label: 'Up' },
      { value: -1, label: 'Down' },
    ],
  }),
  ms('scroll_interval_ms', 'Pause per notch', { min: 1 }),
  ms('scroll_timeout_ms', 'Time limit', { min: 100 }),
  choice('scroll_condition', 'Stop when', [
    'The colour is found',
    'The colour is absent',
    'The image is found',
    'The image is absent',
  ]),

  { key: 'combo_vks_json', label: 'Keys', conversion: 'combo', control: 'combo', stateKey: 'combo_vks' },
  ms('combo_hold_ms', 'Hold for', { min: 1 }),

  px('px_x', 'X'),
  px('px_y', 'Y'),
  px('px_w', 'Width', { min: 1 }),
  px('px_h', 'Height', { min: 1 }),
  n('px_threshold', 'Change of a pixel', { min: 1, max: 255 }),
  n('px_pct', 'Pixels that must change', { unit: '%', min: 1, max: 100 }),
  choice('px_action', 'When checked', [
    'Wait for a change',
    'Wait until stable',
    'Stop the run if it changed',
    'Stop the run if stable',
  ]),
  ms('px_timeout_ms', 'Time limit', { min: 100 }),

  text('proc_name', 'Process'),
  n('proc_pid', 'Process id', { min: 0 }),
  n('loop_count', 'Passes (0: without end)', { min: 0 }),
  check('type_via_clipboard', 'Paste through the clipboard'),
  ms('type_char_delay_ms', 'Pause between characters'),
  ms('type_char_jitter_ms', 'Pause variation'),
  ms('delay_jitter_ms', 'Up to this much longer', { min: 0 }),
  px('jitter_radius', 'Largest offset', { min: 1 }),
  text('wait_proc_name', 'Process'),
  text('wait_window_title', 'Window title'),
  ms('wait_timeout_ms', 'Time limit', { min: 0 }),
  { ...choice('mouse_pos_slot', 'Slot', ['Slot 1', 'Slot 2']), conversion: 'flag' },

  n('beep_freq', 'Frequency', { unit: 'Hz', min: 37, max: 32767 }),
  ms('beep_dur_ms', 'Duration', { min: 1 }),
  text('launch_path', 'Program or document'),
  text('launch_args', 'Arguments'),
  check('launch_wait', 'Wait until it ends'),
  choice('win_action', 'Action', ['Minimise', 'Maximise', 'Restore', 'Close', 'Set position and size']),
  px('win_x', 'X'),
  px('win_y', 'Y'),
  px('win_w', 'Width', { min: 1 }),
  px('win_h', 'Height', { min: 1 }),
  text('tooltip_text', 'Text', { control: 'longtext' }),
  ms('tooltip_dur_ms', 'Shown for', { min: 100 }),

  choice('proc_win_action', 'Action', ['Send a key press', 'Minimise', 'Maximise', 'Restore', 'Tile', 'Trim memory']),
  n('proc_win_vk', 'Key', { control: 'key' }),
  n('proc_win_key_count', 'Presses', { min: 1 }),
  ms('proc_win_pre_delay', 'Pause before the first press', { min: 0 }),
  ms('proc_win_key_delay', 'Pause between presses', { min: 0 }),

  text('var_name', 'Variable'),
  n('var_value', 'Value', { conversion: 'int64' }),
  n('var_min', 'From', { conversion: 'int64' }),
  n('var_max', 'To', { conversion: 'int64' }),
  choice('var_cond', 'Comparison', [
    'equals',
    'is not',
    'is greater than',
    'is less than',
    'is at least',
    'is at most',
  ]),
  n('var_cmp', 'Compared with', { conversion: 'int64' }),

  px('cac_x', 'X'),
  px('cac_y', 'Y'),
  px('cac_w', 'Width', { min: 1 }),
  px('cac_h', 'Height', { min: 1 }),
  n('cac_r', 'Colour', { control: 'color', green: 'cac_g', blue: 'cac_b', min: 0, max: 255 }),
  part('cac_g', 'Green', 'int', { min: 0, max: 255 }),
  part('cac_b', 'Blue', 'int', { min: 0, max: 255 }),
  n('cac_tol', 'Tolerance', { min: 0, max: 255 }),
  choice('cac_btn', 'Click', BUTTONS),
  choice('find_click_btn', 'Click', BUTTONS),
  { ...choice('find_click_type', 'Look for', ['A colour', 'A text']), conversion: 'flag' },
];

export const KEY_BY_NAME: ReadonlyMap<string, StepKey> = new Map(STEP_KEYS.map((k) => [k.key, k]));

/** Where a pick from the screen writes its result. */
export type Pick =
  // `also`: what a picked point turns on, so that the step goes to the point the user picked.
  | { kind: 'pos'; x: string; y: string; also?: Readonly<Record<string, string>> }
  | { kind: 'color'; x?: string; y?: string; r: string; g: string; b: string }
  | { kind: 'region'; x: string; y: string; w: string; h: string }
  | { kind: 'image' };

/** A test of the step against the live screen, from its editor. */
export type StepTest = 'color' | 'image' | 'text';

export type Category =
  'Input' | 'Typing' | 'Waits' | 'Detection' | 'Flow' | 'Variables' | 'Clipboard' | 'Windows and processes' | 'Web';

export const CATEGORIES: readonly Category[] = [
  'Input',
  'Typing',
  'Waits',
  'Detection',
  'Flow',
  'Variables',
  'Clipboard',
  'Windows and processes',
  'Web',
];

export interface StepType {
  code: number;
  name: string;
  title: string;
  category: Category;
  /** The keys the form shows, in order; parts follow their control. */
  keys: readonly string[];
  picks: readonly Pick[];
  tests: readonly StepTest[];
}

const CLICK_POS: Pick = { kind: 'pos', x: 'x', y: 'y', also: { click_use_pos: 'true' } };
const MOVE_POS: Pick = { kind: 'pos', x: 'x', y: 'y', also: { absolute_pos: 'true' } };
const DETECT_COLOR: Pick = { kind: 'color', x: 'detect_x', y: 'detect_y', r: 'detect_r', g: 'detect_g', b: 'detect_b' };
const AREA_COLOR: Pick = { kind: 'color', r: 'cac_r', g: 'cac_g', b: 'cac_b' };
const AREA: Pick = { kind: 'region', x: 'cac_x', y: 'cac_y', w: 'cac_w', h: 'cac_h' };
const COLOR_KEYS = ['detect_x', 'detect_y', 'detect_r', 'detect_g', 'detect_b', 'detect_tolerance'];
const CLICK_KEYS = ['click_use_pos', 'x', 'y', 'smooth', 'smooth_ms', 'smooth_click_delay_ms'];
const AREA_KEYS = ['cac_x', 'cac_y', 'cac_w', 'cac_h', 'cac_r', 'cac_g', 'cac_b', 'cac_tol'];
const PLAY_KEYS = ['play_seq_id', 'play_seq_name'];

function t(
  code: number,
  name: string,
  title: string,
  category: Category,
  keys: readonly string[] = [],
  picks: readonly Pick[] = [],
  tests: readonly StepTest[] = [],
): StepType {
  return { code, name, title, category, keys, picks, tests };
}

const click = (code: number, name: string, title: string) => t(code, name, title, 'Input', CLICK_KEYS, [CLICK_POS]);

/** The 52 step types by code. */
export const STEP_TYPES: readonly StepType[] = [
  t(0, 'Delay', 'Wait', 'Waits', ['delay_ms']),
  t(1, 'MouseMove', 'Move the mouse', 'Input', ['absolute_pos', 'x', 'y', 'smooth', 'smooth_ms'], [MOVE_POS]),
  click(2, 'MouseLeftClick', 'Left click'),
  click(3, 'MouseRightClick', 'Right click'),
  click(4, 'MouseMiddleClick', 'Middle click'),
  click(5, 'MouseLeftDown', 'Left button down'),
  click(6, 'MouseLeftUp', 'Left button up'),
  click(7, 'MouseRightDown', 'Right button down'),
  click(8, 'MouseRightUp', 'Right button up'),
  t(9, 'MouseScroll', 'Scroll the wheel', 'Input', ['scroll_delta', 'scroll_amount']),
  t(10, 'KeyPress', 'Press a key', 'Input', ['vk', 'vk_name']),
  t(11, 'KeyDown', 'Hold a key down', 'Input', ['vk', 'vk_name', 'delay_ms']),
  t(12, 'KeyUp', 'Release a key', 'Input', ['vk', 'vk_name']),
  t(13, 'TypeText', 'Type text', 'Typing', ['text', 'type_via_clipboard', 'type_char_delay_ms', 'type_char_jitter_ms']),
  t(
    14,
    'ColorDetect',
    'Detect a colour',
    'Detection',
    [
      'detect_pos_mode',
      ...COLOR_KEYS,
      'detect_scan_w',
      'detect_scan_h',
      'detect_action',
      'detect_timeout_ms',
      'detect_poll_ms',
      'detect_hits_required',
      'detect_on_match',
      'detect_wh_url',
      'detect_wh_msg',
    ],
    [DETECT_COLOR],
    ['color'],
  ),
  t(
    15,
    'ImageDetect',
    'Detect an image',
    'Detection',
    [
      'img_pixels_hex',
      'img_x',
      'img_y',
      'img_w',
      'img_h',
      'img_tolerance',
      'img_match_pct',
      'img_action',
      'img_timeout_ms',
    ],
    [{ kind: 'image' }],
    ['image'],
  ),
  t(
    16,
    'TextDetect',
    'Detect text',
    'Detection',
    [
      'ocr_text',
      'ocr_match_mode',
      'ocr_case_sensitive',
      'ocr_x',
      'ocr_y',
      'ocr_w',
      'ocr_h',
      'ocr_action',
      'ocr_timeout_ms',
      'ocr_on_found',
    ],
    [{ kind: 'region', x: 'ocr_x', y: 'ocr_y', w: 'ocr_w', h: 'ocr_h' }],
    ['text'],
  ),
  click(17, 'MouseDoubleClick', 'Double click'),
  t(18, 'Webhook', 'Send a webhook', 'Web', ['wh_url', 'wh_message']),
  t(19, 'RunSequence', 'Run a sequence', 'Flow', [
    ...PLAY_KEYS,
    'play_seq_loop_mode',
    'play_seq_repeat_n',
    'play_seq_wait',
    'play_seq_stop',
  ]),
  t(20, 'IfSkip', 'Skip steps if', 'Flow', ['if_condition', 'if_skip_count', ...COLOR_KEYS], [DETECT_COLOR], ['color']),
  t(
    21,
    'ScrollToColor',
    'Scroll to a colour',
    'Detection',
    ['scroll_dir', 'scroll_condition', ...COLOR_KEYS, 'scroll_interval_ms', 'scroll_timeout_ms'],
    [DETECT_COLOR],
    ['color'],
  ),
  t(22, 'MultiKeyCombo', 'Press a key combination', 'Input', ['combo_vks_json', 'combo_hold_ms']),
  t(
    23,
    'PixelChange',
    'Watch an area for change',
    'Detection',
    ['px_x', 'px_y', 'px_w', 'px_h', 'px_threshold', 'px_pct', 'px_action', 'px_timeout_ms'],
    [{ kind: 'region', x: 'px_x', y: 'px_y', w: 'px_w', h: 'px_h' }],
  ),
  t(24, 'LoopBegin', 'Loop begin', 'Flow', ['loop_count']),
  t(25, 'LoopEnd', 'Loop end', 'Flow'),
  t(26, 'FocusProcess', 'Focus a process', 'Windows and processes', ['proc_name', 'proc_pid']),
  t(27, 'KillProcess', 'End a process', 'Windows and processes', ['proc_name', 'proc_pid']),
  t(28, 'RandomDelay', 'Wait a random time', 'Waits', ['delay_ms', 'delay_jitter_ms']),
  t(29, 'WaitForWindow', 'Wait for a window', 'Waits', ['wait_window_title', 'wait_proc_name', 'wait_timeout_ms']),
  t(30, 'WaitForProcessExit', 'Wait for a process to end', 'Waits', ['wait_proc_name', 'wait_timeout_ms']),
  t(31, 'MouseJitter', 'Jitter the mouse', 'Input', ['jitter_radius']),
  t(32, 'SaveMousePos', 'Save the mouse position', 'Input', ['mouse_pos_slot']),
  t(33, 'RestoreMousePos', 'Restore the mouse position', 'Input', ['mouse_pos_slot']),
  t(34, 'ClickAtColor', 'Click on a colour', 'Detection', [...AREA_KEYS, 'cac_btn'], [AREA_COLOR, AREA]),
  t(35, 'SetClipboard', 'Set the clipboard', 'Clipboard', ['text']),
  t(36, 'PasteClipboard', 'Paste the clipboard', 'Clipboard'),
  t(
    37,
    'WaitForColor',
    'Wait for a colour',
    'Waits',
    [...COLOR_KEYS, 'detect_action', 'detect_poll_ms', 'wait_timeout_ms'],
    [DETECT_COLOR],
    ['color'],
  ),
  t(
    38,
    'WaitForImage',
    'Wait for an image',
    'Waits',
    ['img_pixels_hex', 'img_x', 'img_y', 'img_w', 'img_h', 'img_tolerance', 'img_match_pct', 'wait_timeout_ms'],
    [{ kind: 'image' }],
  ),
  t(
    39,
    'FindAndClick',
    'Find and click',
    'Detection',
    ['find_click_type', 'ocr_text', 'ocr_match_mode', ...AREA_KEYS, 'find_click_btn'],
    [AREA_COLOR, AREA],
  ),
  t(40, 'LoopBreak', 'Leave the loop', 'Flow'),
  t(41, 'LoopContinue', 'Next loop pass', 'Flow'),
  t(42, 'StopSequence', 'Stop a sequence', 'Flow', PLAY_KEYS),
  t(43, 'SetVar', 'Set a variable', 'Variables', ['var_name', 'var_value']),
  t(44, 'IncrVar', 'Add to a variable', 'Variables', ['var_name', 'var_value']),
  t(45, 'IfVar', 'Skip steps if a variable', 'Variables', ['var_name', 'var_cond', 'var_cmp', 'if_skip_count']),
  t(46, 'RandomVar', 'Random variable', 'Variables', ['var_name', 'var_min', 'var_max']),
  t(47, 'SoundBeep', 'Beep', 'Windows and processes', ['beep_freq', 'beep_dur_ms']),
  t(48, 'LaunchProgram', 'Launch a program', 'Windows and processes', ['launch_path', 'launch_args', 'launch_wait']),
  t(49, 'WindowAction', 'Act on a window', 'Windows and processes', [
    'proc_name',
    'win_action',
    'win_x',
    'win_y',
    'win_w',
    'win_h',
  ]),
  t(50, 'ShowTooltip', 'Show a tooltip', 'Windows and processes', ['tooltip_text', 'tooltip_dur_ms']),
  t(51, 'ProcessWindowAction', "Act on a process's windows", 'Windows and processes', [
    'proc_name',
    'proc_win_action',
    'proc_win_vk',
    'proc_win_key_count',
    'proc_win_pre_delay',
    'proc_win_key_delay',
  ]),
];

export function stepType(code: number): StepType | null {
  return STEP_TYPES[code] ?? null;
}

/** Types whose words match every word of the query, in picker order. */
export function findTypes(query: string): StepType[] {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  const hits = STEP_TYPES.filter((s) => {
    const hay = `${s.title} ${s.name} ${s.category}`.toLowerCase();
    return words.every((w) => hay.includes(w));
  });
  return CATEGORIES.flatMap((c) => hits.filter((s) => s.category === c));
}
