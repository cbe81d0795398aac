// The state message: the program's whole state as the page shows it.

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
