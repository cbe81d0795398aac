// The page <-> program contract. Commands go out as the JSON text of one flat
// object: "action" plus the command's fields, every field value a string (the
// program reads numbers and flags from their text). Messages come in as parsed
// objects whose "type" names them.

/** What a caller may hand in for a field; it is always sent as text. */
export type FieldValue = string | number | boolean;

type F<K extends string> = { [P in K]: FieldValue };
type Opt<K extends string> = { [P in K]?: FieldValue };
type None = Record<string, never>;

/** Step fields of seqAddAction / seqEditAction: any step key, each as text. */
export type StepFields = { [key: string]: FieldValue | undefined };

export type StatsFields = F<
  | 'allTimeClicks'
  | 'todayClicks'
  | 'yesterdayClicks'
  | 'todayDate'
  | 'week'
  | 'weekStart'
  | 'sessions'
  | 'sessionClicksAccum'
  | 'lastWeekTotal'
  | 'peakSession'
  | 'totalActiveSeconds'
  | 'byDate'
>;

/** Every command of the program with the fields it reads. */
export interface Commands {
  // window and application
  start: None;
  stop: None;
  statsPadFocus: F<'on'>;
  diagLog: F<'msg'>;
  close: None;
  minimize: None;
  maximize: None;
  setMaximizeBtnRect: F<'x' | 'y' | 'w' | 'h'>;
  snapWindow: F<'layout'>;
  startDrag: None;
  startResize: F<'dir'>;
  copyToClipboard: F<'text'>;
  openLogFolder: None;
  openExternal: F<'url'>;
  nudgeMouse: F<'px'>;
  runLatencyProfile: None;
  showCpuInfo: None;
  // statistics, log and reset
  resetStats: None;
  saveStats: StatsFields;
  loadStats: None;
  save: None;
  clearLogs: None;
  downloadLogs: None;
  resetAllSettings: None;
  // backup and snapshots
  backupExport: None;
  backupImport: None;
  getConfigSnapshots: None;
  restoreConfigSnapshot: F<'name'>;
  // full data and session
  exportAllData: None;
  exportSession: F<'data' | 'filename'>;
  importAllData: Opt<'json'>;
  // application-wide settings
  setAntiAfk: F<'field' | 'value'>;
  setTrackStatistics: F<'value'>;
  setAutoRunOnLaunch: F<'value'>;
  setShowNotifications: F<'value'>;
  setAutoSaveProfiles: F<'value'>;
  setAutoSaveInterval: F<'value'>;
  addWindowCpsRule: Opt<'pattern' | 'max_cps'>;
  removeWindowCpsRule: F<'index'>;
  toggleWindowCpsRule: F<'index'>;
  editWindowCpsRule: F<'index'> & Opt<'pattern' | 'max_cps' | 'enabled'>;
  setStartWithWindows: F<'value'>;
  setIconOpacity: F<'value'>;
  getMonitors: None;
  getSeqActivityOsd: None;
  setMonitorRedirect: F<'enabled' | 'target'>;
  setCpsOsdMonitor: F<'target'>;
  setSeqActivityOsdMonitor: F<'target'>;
  setSeqActivityOsd: Opt<'enabled' | 'show_always'>;
  setSeqActivityOsdPosition: F<'x' | 'y'>;
  // profile settings, hotkeys and key capture
  setRememberWindowPos: F<'value'>;
  setUseRdtsc: F<'value'>;
  setOSD: F<'value'>;
  setAlwaysOnTop: F<'value'>;
  setHideTray: F<'value'>;
  setInjectionMethod: F<'value'>;
  setTargetWindow: F<'value'>;
  setFocusAutoPause: F<'value'>;
  setOSDShowAlways: F<'value'>;
  setOSDPosition: F<'x' | 'y'>;
  setSafetyLimit: Opt<'enabled' | 'value' | 'max'>;
  setSafetyLimitEnabled: Opt<'enabled' | 'value' | 'max'>;
  setLaunchHidden: F<'value'>;
  setStartMinimized: F<'value'>;
  startKeyCapture: { target: CaptureTarget; index: FieldValue };
  cancelKeyCapture: None;
  setSeqPlayAllHotkey: F<'value'>;
  setSeqStopAllHotkey: F<'value'>;
  setSeqRunSelectedHotkey: F<'value'>;
  setSeqRecordHotkey: F<'value'>;
  setColorPickPosHotkey: F<'value'>;
  setColorPickColorHotkey: F<'value'>;
  setSeqPauseHotkey: F<'value'>;
  setSeqMinimizeOnRun: F<'value'>;
  setToggleHotkey: F<'value'>;
  setEmergencyStop: F<'value'>;
  setShowWindowHotkey: F<'value'>;
  setProfileCycleHotkey: F<'value'>;
  setAutoSwitchProfiles: F<'value'>;
  // outputs
  setOutputEnabled: F<'index' | 'value'>;
  setOutputCPS: F<'index' | 'value'>;
  addOutput: Opt<'vk' | 'name' | 'cps' | 'clickMode'>;
  outputDuplicate: F<'index'>;
  deleteOutput: F<'index'>;
  setOutputName: F<'index' | 'value'>;
  setOutputDotColor: F<'index' | 'value'>;
  setOutputGroup: F<'index' | 'value'>;
  setOutputKey: F<'index' | 'value'>;
  setOutputLockKey: F<'index' | 'value'>;
  setOutputActivationKey: F<'index' | 'value'>;
  setOutputHoldMode: F<'index' | 'value'>;
  setOutputClickMode: F<'index' | 'value'>;
  setOutputBurst: F<'index' | 'enabled' | 'count' | 'cps'> & Opt<'burstKey'>;
  setOutputBoost: F<'index' | 'key' | 'enabled' | 'cps'>;
  setOutputJitter: F<'index' | 'enabled' | 'value'>;
  setOutputAutoStop: F<'index' | 'enabled' | 'count'>;
  setOutputStagger: F<'index' | 'value'>;
  setOutputHumanization: F<'index' | 'value'>;
  setOutputDrift: F<'index' | 'value'>;
  setOutputCPSSequence: F<'index' | 'enabled' | 'cps' | 'delay'>;
  setOutputMouseDownOnly: F<'index' | 'value'>;
  setOutputDragClick: F<'index' | 'value'>;
  setOutputButterfly: F<'index' | 'value'>;
  setOutputCursorLock: F<'index' | 'value'>;
  setOutputScrollKind: { index: FieldValue; kind: 'none' | 'scrollup' | 'scrolldown' };
  setOutputScrollAmount: F<'index' | 'value'>;
  setOutputRegionGuard: F<'index' | 'enabled' | 'x' | 'y' | 'w' | 'h'>;
  setOutputIdleTrigger: F<'index' | 'enabled' | 'stop_on_move' | 'reset_on_resume' | 'delay_ms'>;
  setOutputClipboard: F<'index' | 'enabled' | 'paste' | 'snippets'>;
  setOutputWarmup: F<'index' | 'enabled' | 'ms'>;
  setOutputRhythm: F<'index' | 'enabled' | 'clicks' | 'pauseMs'>;
  setOutputDriftPercent: F<'index' | 'value'>;
  setOutputPatternRandom: F<'index' | 'value'>;
  setOutputMultiClickGap: F<'index' | 'value'>;
  setOutputDragReinject: F<'index' | 'value'>;
  setOutputOffsetMs: F<'index' | 'value'>;
  setOutputChordModifier: F<'index' | 'value'>;
  setOutputMicroDrift: F<'index' | 'enabled' | 'pixels'>;
  setOutputVariableHold: F<'index' | 'enabled' | 'minUs' | 'maxUs'>;
  setOutputAdaptiveCPS: F<'index' | 'enabled' | 'min' | 'max'>;
  // output bundles
  outputExportAll: None;
  outputImportAll: Opt<'json'>;
  // profiles and game profiles
  switchProfile: F<'index'>;
  addProfile: Opt<'name'>;
  renameProfile: F<'index' | 'name'>;
  duplicateProfile: F<'index'>;
  deleteProfile: F<'index'>;
  deleteGameProfile: F<'index'>;
  setGameProfileEnabled: F<'index' | 'value'>;
  importProfile: None;
  exportProfile: Opt<'index'>;
  removeProfile: F<'id'>;
  addGameProfileRule: F<'proc' | 'profileName' | 'profileIdx'>;
  // sequence runs and tests
  seqColorTest: F<'id' | 'idx'>;
  seqImageTest: F<'id' | 'idx'>;
  seqOcrTest: F<'x' | 'y' | 'w' | 'h'>;
  seqRun: F<'id'>;
  seqTestStep: F<'id' | 'idx'>;
  seqStop: F<'id'>;
  seqPause: F<'id'>;
  seqStopAll: None;
  seqSetSelected: F<'id'>;
  // picks and captures
  startClickPick: F<'kind'>;
  startRegionPick: None;
  seqCaptureImageTemplate: F<'x' | 'y' | 'w' | 'h'>;
  seqGetActionPixels: F<'id' | 'idx'>;
  // recording
  seqRecordStart: F<'id'> & Opt<'cap_move' | 'cap_click' | 'cap_keys' | 'cap_delays' | 'min_delay_ms'>;
  seqRecordStop: Opt<'append'>;
  // triggers
  evalTriggers: F<'pixels'>;
  setTriggerChords: F<'b64'>;
  saveTriggers: F<'b64'> & Opt<'setAside'>;
  getTriggers: None;
  // step editing
  seqAddAction: { id: FieldValue; insert_at?: FieldValue } & StepFields;
  seqEditAction: { id: FieldValue; idx: FieldValue } & StepFields;
  // sequence list and step order
  seqCreate: Opt<'name'>;
  seqDelete: F<'id'>;
  seqDuplicate: F<'id'>;
  seqRename: F<'id' | 'name'>;
  seqSetTrigger: F<'id' | 'vk' | 'vk_name'>;
  seqSetSettings: F<'id'> & Opt<'warn_destructive' | 'max_runtime_sec' | 'reset_base_res' | 'auto_scale'>;
  seqSetLoop: F<'id' | 'mode'> & Opt<'count'>;
  seqSetActivationMode: F<'id' | 'mode'>;
  seqSetEnabled: F<'id' | 'value'>;
  seqDuplicateAction: F<'id' | 'idx'>;
  seqDeleteAction: F<'id' | 'idx'>;
  seqMoveAction: F<'id' | 'idx' | 'dir'>;
  // undo and redo
  seqUndoEdit: None;
  seqRedoEdit: None;
  // sequence files
  seqImportAll: Opt<'json'>;
  seqExportAll: None;
  seqExport: F<'id'>;
  // page side files
  setCustomFont: F<'data'>;
  saveUiPrefs: F<'data'>;
  getUiPrefs: None;
  getCustomFont: None;
  // page start and background
  pageReady: None;
  getSequences: None;
  requestBgImageDataUrl: None;
  bgUploadBegin: F<'ext' | 'opacity'>;
  bgUploadChunk: F<'data'>;
  bgUploadEnd: None;
  bgLibGet: None;
  bgLibThumb: F<'id'>;
  bgLibActivate: F<'id'>;
  bgLibDelete: F<'id'>;
  setBgImage: Opt<'value' | 'data' | 'opacity'>;
  setBgOpacity: F<'value'>;
  setBgAnimType: F<'value'>;
  // appearance
  deleteAppearancePreset: F<'index'>;
  setCustomAccent: Opt<'r' | 'g' | 'b'>;
  setUseCustomAccent: F<'value'>;
  setUIOpacity: F<'value'>;
  setOverlayOpacity: F<'value'>;
  setOverlayColors: Opt<'accent' | 'bg' | 'text' | 'hotkey'>;
  setLastPage: { value: PageName };
  setStartPage: { value: PageName };
  setRestoreLastPage: F<'value'>;
  setUiFps: F<'value'>;
  setUIScale: F<'value'>;
  setTextGradient: F<'enabled'> & Opt<'colorA' | 'colorB'>;
  exportAppearancePreset: F<'index'>;
}

export type CommandName = keyof Commands;

/** All command names in the program's check order. */
export const COMMAND_NAMES = [
  'start',
  'stop',
  'statsPadFocus',
  'backupExport',
  'backupImport',
  'getConfigSnapshots',
  'restoreConfigSnapshot',
  'switchProfile',
  'seqUndoEdit',
  'seqRedoEdit',
  'setAntiAfk',
  'setTrackStatistics',
  'setAutoRunOnLaunch',
  'setShowNotifications',
  'setAutoSaveProfiles',
  'setAutoSaveInterval',
  'setRememberWindowPos',
  'setUseRdtsc',
  'setOutputEnabled',
  'setOutputCPS',
  'setOSD',
  'pageReady',
  'getSequences',
  'requestBgImageDataUrl',
  'bgUploadBegin',
  'bgUploadChunk',
  'bgUploadEnd',
  'bgLibGet',
  'bgLibThumb',
  'bgLibActivate',
  'bgLibDelete',
  'outputExportAll',
  'outputImportAll',
  'addOutput',
  'outputDuplicate',
  'deleteOutput',
  'resetStats',
  'saveStats',
  'loadStats',
  'save',
  'addWindowCpsRule',
  'removeWindowCpsRule',
  'toggleWindowCpsRule',
  'editWindowCpsRule',
  'setAlwaysOnTop',
  'setHideTray',
  'setInjectionMethod',
  'deleteAppearancePreset',
  'addProfile',
  'renameProfile',
  'duplicateProfile',
  'deleteProfile',
  'deleteGameProfile',
  'setGameProfileEnabled',
  'setTargetWindow',
  'setFocusAutoPause',
  'setOSDShowAlways',
  'setOSDPosition',
  'setSafetyLimit',
  'setSafetyLimitEnabled',
  'setLaunchHidden',
  'setStartMinimized',
  'setStartWithWindows',
  'startKeyCapture',
  'cancelKeyCapture',
  'setOutputName',
  'setOutputDotColor',
  'setOutputGroup',
  'setOutputKey',
  'setOutputLockKey',
  'setOutputActivationKey',
  'setOutputHoldMode',
  'setOutputClickMode',
  'setOutputBurst',
  'setOutputBoost',
  'setOutputJitter',
  'setOutputAutoStop',
  'setOutputStagger',
  'setOutputHumanization',
  'setOutputDrift',
  'setOutputCPSSequence',
  'setOutputMouseDownOnly',
  'setOutputDragClick',
  'setOutputButterfly',
  'setOutputCursorLock',
  'setOutputScrollKind',
  'setOutputScrollAmount',
  'setOutputRegionGuard',
  'setOutputIdleTrigger',
  'setOutputClipboard',
  'setOutputWarmup',
  'setOutputRhythm',
  'setOutputDriftPercent',
  'setOutputPatternRandom',
  'setOutputMultiClickGap',
  'setOutputDragReinject',
  'setOutputOffsetMs',
  'setOutputChordModifier',
  'setOutputMicroDrift',
  'setOutputVariableHold',
  'setOutputAdaptiveCPS',
  'setCustomAccent',
  'setUseCustomAccent',
  'setUIOpacity',
  'setOverlayOpacity',
  'setOverlayColors',
  'setBgImage',
  'setCustomFont',
  'saveUiPrefs',
  'getUiPrefs',
  'getCustomFont',
  'setLastPage',
  'setStartPage',
  'setRestoreLastPage',
  'setUiFps',
  'setUIScale',
  'clearLogs',
  'downloadLogs',
  'seqCreate',
  'seqDelete',
  'seqDuplicate',
  'seqRename',
  'seqSetTrigger',
  'seqSetSettings',
  'seqSetLoop',
  'seqSetActivationMode',
  'seqSetEnabled',
  'seqAddAction',
  'seqEditAction',
  'startClickPick',
  'startRegionPick',
  'seqCaptureImageTemplate',
  'seqGetActionPixels',
  'diagLog',
  'seqColorTest',
  'seqImageTest',
  'seqOcrTest',
  'seqDuplicateAction',
  'seqDeleteAction',
  'seqMoveAction',
  'seqRun',
  'seqTestStep',
  'seqStop',
  'seqPause',
  'seqStopAll',
  'seqSetSelected',
  'setSeqPlayAllHotkey',
  'setSeqStopAllHotkey',
  'setSeqRunSelectedHotkey',
  'setSeqRecordHotkey',
  'setColorPickPosHotkey',
  'setColorPickColorHotkey',
  'setSeqPauseHotkey',
  'setSeqMinimizeOnRun',
  'seqImportAll',
  'seqExportAll',
  'seqRecordStart',
  'seqRecordStop',
  'seqExport',
  'importProfile',
  'exportProfile',
  'setBgOpacity',
  'setIconOpacity',
  'getMonitors',
  'getSeqActivityOsd',
  'setMonitorRedirect',
  'setCpsOsdMonitor',
  'setSeqActivityOsdMonitor',
  'setSeqActivityOsd',
  'setSeqActivityOsdPosition',
  'setBgAnimType',
  'setTextGradient',
  'exportAppearancePreset',
  'close',
  'minimize',
  'maximize',
  'setMaximizeBtnRect',
  'snapWindow',
  'startDrag',
  'startResize',
  'evalTriggers',
  'setToggleHotkey',
  'setEmergencyStop',
  'setShowWindowHotkey',
  'setProfileCycleHotkey',
  'setAutoSwitchProfiles',
  'copyToClipboard',
  'openLogFolder',
  'openExternal',
  'nudgeMouse',
  'resetAllSettings',
  'runLatencyProfile',
  'showCpuInfo',
  'exportAllData',
  'exportSession',
  'importAllData',
  'removeProfile',
  'addGameProfileRule',
  'setTriggerChords',
  'saveTriggers',
  'getTriggers',
] as const satisfies readonly CommandName[];

/** Targets of startKeyCapture; "generic" only reports the key back. */
export type CaptureTarget =
  'bind' | 'outputKey' | 'toggle' | 'burst' | 'boost' | 'emergency' | 'profileCycle' | 'showWindow' | 'generic';

/** Section names shared by setLastPage, setStartPage and the config's page numbers. */
export const PAGE_INDEX = {
  Dashboard: 0,
  Outputs: 1,
  Sequences: 2,
  Profiles: 3,
  Settings: 5,
  Statistics: 6,
  Logs: 7,
  Triggers: 10,
  Help: 11,
} as const;
export type PageName = keyof typeof PAGE_INDEX;

export function pageNameOf(index: number): PageName | null {
  for (const [name, i] of Object.entries(PAGE_INDEX)) if (i === index) return name as PageName;
  return null;
}

/** Start-up requests, once each, in this order. */
export const STARTUP_COMMANDS = [
  'pageReady',
  'loadStats',
  'getCustomFont',
  'getUiPrefs',
  'getTriggers',
  'getSequences',
] as const satisfies readonly CommandName[];

export function fieldText(v: FieldValue): string {
  if (typeof v === 'string') return v;
  if (typeof v === 'boolean') return v ? 'true' : 'false';
  return Number.isFinite(v) ? String(v) : '0';
}

/** The JSON text of one command; undefined fields are left out. */
export function encodeCommand<K extends CommandName>(action: K, fields: Commands[K]): string {
  const out: Record<string, string> = { action };
  for (const [key, value] of Object.entries(fields as Record<string, FieldValue | undefined>)) {
    if (key === 'action' || value === undefined) continue;
    out[key] = fieldText(value);
  }
  return JSON.stringify(out);
}

// ---------------------------------------------------------------- state message

export interface OutputState {
  index: number;
  name: string;
  keyName: string;
  vk: number;
  cps: number;
  enabled: boolean;
  liveCPS: number;
  clicks: number;
  activationKey: number;
  activationKeyName: string;
  burstEnabled: boolean;
  burstCount: number;
  burstCps: number;
  burstKey: number;
  burstKeyName: string;
  boostEnabled: boolean;
  boostKey: number;
  boostKeyName: string;
  boostCps: number;
  clickMode: number;
  holdMode: boolean;
  jitterEnabled: boolean;
  jitterPercent: number;
  jitterAmount: number;
  enableHumanization: boolean;
  enableCpsDrift: boolean;
  driftPercent: number;
  enablePatternRandom: boolean;
  mouseDownOnly: boolean;
  dragClickMode: boolean;
  multiClickGapUs: number;
  dragReinjectUs: number;
  staggerDelayMs: number;
  offsetMs: number;
  autoStopEnabled: boolean;
  autoStopCount: number;
  enableWarmupDelay: boolean;
  warmupDelayMs: number;
  enableRhythm: boolean;
  rhythmClicks: number;
  rhythmPauseMs: number;
  butterflyMode: boolean;
  scrollKind: number;
  scrollAmount: number;
  boostActive: boolean;
  chordModifier: number;
  enableMicroDrift: boolean;
  microDriftPixels: number;
  enableVariableHold: boolean;
  holdDurationMinUs: number;
  holdDurationMaxUs: number;
  adaptiveCpsEnabled: boolean;
  adaptiveCpsMin: number;
  adaptiveCpsMax: number;
  sequenceEnabled: boolean;
  sequenceCpsList: number[];
  sequenceDelayList: number[];
  group: string;
  dotColor: string;
  regionEnabled: boolean;
  regionX: number;
  regionY: number;
  regionW: number;
  regionH: number;
  idleEnabled: boolean;
  idleDelayMs: number;
  idleStopOnMove: boolean;
  idleResetOnResume: boolean;
  clipEnabled: boolean;
  clipPaste: boolean;
  cursorLock: boolean;
  lockKey: number;
  clipSnippets: string;
}

export interface ProfileSummary {
  index: number;
  name: string;
  outputCount: number;
  sequenceCount: number;
  created: string;
  modified: string;
  safetyEnabled: boolean;
  safetyMaxCps: number;
}

export interface GameProfileState {
  index: number;
  name: string;
  game_exe: string;
  profile_name: string;
  auto_switch: boolean;
  enabled: boolean;
}

export interface WindowCpsRule {
  index: number;
  pattern: string;
  maxCps: number;
  enabled: boolean;
}

export interface ConfigState {
  holdMode: boolean;
  bindVk: number;
  toggleHotkey: number;
  emergencyStopKey: number;
  profileCycleHotkey: number;
  showWindowHotkey: number;
  seqPlayAllHotkey: number;
  seqStopAllHotkey: number;
  seqRunSelectedHotkey: number;
  seqRecordHotkey: number;
  seqPauseHotkey: number;
  seqMinimizeOnRun: boolean;
  colorPickPosHotkey: number;
  colorPickColorHotkey: number;
  osdEnabled: boolean;
  osdShowAlways: boolean;
  osdX: number;
  osdY: number;
  injectionMethod: number;
  hideTray: boolean;
  launchHidden: boolean;
  startMinimized: boolean;
  alwaysOnTop: boolean;
  focusAutoPause: boolean;
  targetWindowProcess: string;
  enableSafetyLimit: boolean;
  maxTotalCps: number;
  theme: number;
  bgImagePath: string;
  bgImageOpacity: number;
  bgAnimType: string;
  uiOpacity: number;
  overlayOpacity: number;
  useCustomAccent: boolean;
  customAccentR: number;
  customAccentG: number;
  customAccentB: number;
  restoreLastPage: boolean;
  initialPage: number;
  startPage: number;
  uiFps: number;
  uiScale: number;
  autoSaveProfiles: boolean;
  autoSaveInterval: number;
  rememberWindowPos: boolean;
  useRdtsc: boolean;
  iconOpacity: number;
  seqRecording: boolean;
  // present only when the profile carries custom theme colours
  ct_bg?: string;
  ct_sb?: string;
  ct_card?: string;
  ct_tp?: string;
  ct_ts?: string;
  ct_accent?: string;
  ct_icon?: string;
  bgAnimColor?: string;
  textGradientEnabled?: boolean;
  textGradientA?: string;
  textGradientB?: string;
  trackStatistics: boolean;
  showNotifications: boolean;
  latencyJitterScore: number;
  antiAfkEnabled: boolean;
  antiAfkIntervalMs: number;
  antiAfkNudgePx: number;
  fpsUnlockEnabled: boolean;
  fpsUnlockTarget: number;
  fpsUnlockAuto: boolean;
  latencyOptEnabled: boolean;
  latencyOptAuto: boolean;
  autoRunOnLaunch: boolean;
  startWithWindows: boolean;
  seqUndoDepth: number;
  seqRedoDepth: number;
  windowCpsRules: WindowCpsRule[];
}

export interface SysState {
  cpuPct: number;
  cpuBrand: string;
  cores: number;
  ramUsedMB: number;
  ramTotalMB: number;
  procMemMB: number;
  tscStable: boolean;
  globalTheme: number;
  globalBgType: string;
  trackStatistics: boolean;
  showNotifications: boolean;
  latencyJitterScore: number;
  timerResUs: number;
  timerSet: boolean;
  prioritySet: boolean;
  cpuTempC: number;
  gpuTempC: number;
}

export type ToastKind = 'info' | 'success' | 'warning' | 'error';

export interface ToastEntry {
  msg: string;
  type: ToastKind;
  alpha: number;
}

export interface LogEntry {
  ts: string;
  cat: string;
  msg: string;
}

export interface DesktopState {
  w: number;
  h: number;
  monitors: number;
  remote: boolean;
}

/** One step of a sequence: the common head plus type-specific keys. */
export interface StepState {
  type: number;
  x: number;
  y: number;
  vk: number;
  vk_name: string;
  delay_ms: number;
  scroll_delta: number;
  absolute_pos: boolean;
  click_use_pos: boolean;
  label: string;
  icon: string;
  text_to_type: string;
  [key: string]: unknown;
}

export interface SequenceState {
  id: string;
  name: string;
  group: string;
  trigger_key: number;
  trigger_modifier: number;
  trigger_key_name: string;
  loop_mode: number;
  repeat_count: number;
  enabled: boolean;
  running: boolean;
  paused: boolean;
  activation_mode: number;
  schedule_enabled: boolean;
  schedule_hour: number;
  schedule_minute: number;
  max_runtime_sec: number;
  warn_destructive: boolean;
  auto_scale: boolean;
  base_res_monitors: number;
  base_res_width: number;
  base_res_height: number;
  on_finish_seq_id: string;
  on_finish_seq_name: string;
  actions: StepState[];
}

export interface AppearancePreset {
  id: string;
  index: number;
  name: string;
  theme: string;
  bgAnim: string;
  accent: string;
}

export interface StateMessage {
  type: 'state';
  running: boolean;
  cps: number;
  successRate: number;
  avgCPS: number;
  peakCPS: number;
  totalClicks: number;
  sessionTime: string;
  hasLaunchedBefore: boolean;
  seqStep: number;
  outputs: OutputState[];
  profiles: ProfileSummary[];
  currentProfile: number;
  gameProfiles: GameProfileState[];
  config: ConfigState;
  sys: SysState;
  toasts: ToastEntry[];
  /** Left out when the log has not changed since the last message. */
  logs?: LogEntry[];
  desktop: DesktopState;
  seqs: SequenceState[];
  appearancePresets: AppearancePreset[];
}

// ---------------------------------------------------------------- other messages

export interface KeyCapturedMessage {
  type: 'keyCaptured';
  vk: number;
  name: string;
}
export interface LatencyStatsMessage {
  type: 'latencyStats';
  mean: number;
  stddev: number;
  p95: number;
  p99: number;
  min: number;
  max: number;
  samples: number;
  jitterScore: number;
  buckets: number[];
  bucketWidthUs: number;
  bucketRangeUs: number;
}
/** Its one toast text is "__delay_countdown__:" followed by milliseconds. */
export interface SeqSignalMessage {
  type: 'seqSignal';
  toasts: string[];
}
export interface FontReadyMessage {
  type: 'fontReady';
  data: string;
}
export interface UiPrefsReadyMessage {
  type: 'uiPrefsReady';
  b64: string;
}
export interface PickCommitMessage {
  type: 'pickColorCommit' | 'pickPosCommit';
  x: number;
  y: number;
  hex: string;
  r: number;
  g: number;
  b: number;
}
export interface LatencyProfileResultMessage {
  type: 'latencyProfileResult';
  avgUs: number;
  jitterUs: number;
}
export interface OcrTestResultMessage {
  type: 'ocrTestResult';
  text: string;
}
export interface BgLibraryMessage {
  type: 'bgLibrary';
  active: string;
  items: { id: string; ext: string }[];
}
export interface BgImageReadyMessage {
  type: 'bgImageReady';
  path: string;
  opacity: number;
  fileUrl?: string;
  dataUrl: string;
}
export interface BgImageChunkBeginMessage {
  type: 'bgImageChunkBegin';
  opacity: number;
}
export interface BgImageChunkDataMessage {
  type: 'bgImageChunkData';
  data: string;
}
export interface BgImageChunkEndMessage {
  type: 'bgImageChunkEnd';
}
export interface BgLibThumbMessage {
  type: 'bgLibThumb';
  id: string;
  ext: string;
  data: string;
}
export interface CfgSnapshotsMessage {
  type: 'cfgSnapshots';
  items: string[];
}
export interface StatsDataMessage {
  type: 'statsData';
  stats: Record<string, unknown>;
}
export interface PickRegionCommitMessage {
  type: 'pickRegionCommit';
  x: number;
  y: number;
  w: number;
  h: number;
}
export interface ImageCapturedMessage {
  type: 'imageCaptured';
  x: number;
  y: number;
  w: number;
  h: number;
  pixels: string;
}
export interface ActionPixelsMessage {
  type: 'actionPixels';
  idx: number;
  w: number;
  h: number;
  pixels: string;
}
export interface ColorTestResultMessage {
  type: 'colorTestResult';
  ok: boolean;
  r: number;
  g: number;
  b: number;
  matched: boolean;
}
export interface ImageTestResultMessage {
  type: 'imageTestResult';
  pixels: string;
  w: number;
  h: number;
  pct: number;
  matched: boolean;
}
export interface MonitorListMessage {
  type: 'monitorList';
  monitors: { device: string; label: string; primary: boolean }[];
  enabled: boolean;
  target: string;
  cpsTarget: string;
  [key: string]: unknown;
}
export interface SeqActivityOsdMessage {
  type: 'seqActivityOsd';
  enabled: boolean;
  show_always: boolean;
  x: number;
  y: number;
}
export interface TriggerStateMessage {
  type: 'triggerState';
  fgTitle: string;
  idleSec: number;
  titles: string[];
  pixels: { x: number; y: number; hex: string }[];
}
export interface TriggersDataMessage {
  type: 'triggersData';
  b64: string;
}

export type InboundMessage =
  | StateMessage
  | KeyCapturedMessage
  | LatencyStatsMessage
  | SeqSignalMessage
  | FontReadyMessage
  | UiPrefsReadyMessage
  | PickCommitMessage
  | LatencyProfileResultMessage
  | OcrTestResultMessage
  | BgLibraryMessage
  | BgImageReadyMessage
  | BgImageChunkBeginMessage
  | BgImageChunkDataMessage
  | BgImageChunkEndMessage
  | BgLibThumbMessage
  | CfgSnapshotsMessage
  | StatsDataMessage
  | PickRegionCommitMessage
  | ImageCapturedMessage
  | ActionPixelsMessage
  | ColorTestResultMessage
  | ImageTestResultMessage
  | MonitorListMessage
  | SeqActivityOsdMessage
  | TriggerStateMessage
  | TriggersDataMessage;

export type InboundType = InboundMessage['type'];

export const INBOUND_TYPES = [
  'state',
  'keyCaptured',
  'latencyStats',
  'seqSignal',
  'fontReady',
  'uiPrefsReady',
  'pickColorCommit',
  'pickPosCommit',
  'latencyProfileResult',
  'ocrTestResult',
  'bgLibrary',
  'bgImageReady',
  'bgImageChunkBegin',
  'bgImageChunkData',
  'bgImageChunkEnd',
  'bgLibThumb',
  'cfgSnapshots',
  'statsData',
  'pickRegionCommit',
  'imageCaptured',
  'actionPixels',
  'colorTestResult',
  'imageTestResult',
  'monitorList',
  'seqActivityOsd',
  'triggerState',
  'triggersData',
] as const satisfies readonly InboundType[];

const inboundSet: ReadonlySet<string> = new Set(INBOUND_TYPES);

/**
 * Accepts event.data as the program posts it (an object); a string is parsed
 * as JSON in case a host posts text. Anything else, or an unknown type, is null.
 */
export function decodeInbound(data: unknown): InboundMessage | null {
  let value = data;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const type = (value as { type?: unknown }).type;
  if (typeof type !== 'string' || !inboundSet.has(type)) return null;
  return value as InboundMessage;
}

export const DELAY_COUNTDOWN_PREFIX = '__delay_countdown__:';

/** Milliseconds of a seqSignal countdown, or null when the message carries none. */
export function delayCountdownMs(msg: SeqSignalMessage): number | null {
  if (!Array.isArray(msg.toasts)) return null;
  for (const t of msg.toasts) {
    if (typeof t === 'string' && t.startsWith(DELAY_COUNTDOWN_PREFIX)) {
      const ms = Number.parseInt(t.slice(DELAY_COUNTDOWN_PREFIX.length), 10);
      if (Number.isFinite(ms) && ms > 0) return ms;
    }
  }
  return null;
}
