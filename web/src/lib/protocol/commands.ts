// Commands the page sends: the JSON text of one flat object, "action" plus the command's fields,
// every field value a string (the program reads numbers and flags from their text).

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
  statsPadFocus: F<'on' | 'x' | 'y' | 'w' | 'h'>;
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
