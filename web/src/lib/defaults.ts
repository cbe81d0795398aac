// What the page shows before the first state message: the program's defaults,
// so nothing waits for a reply that may never come.

import type { ConfigState, StateMessage, SysState } from './protocol';

export function defaultConfig(): ConfigState {
  return {
    holdMode: false, bindVk: 0, toggleHotkey: 0, emergencyStopKey: 0, profileCycleHotkey: 0,
    showWindowHotkey: 0, seqPlayAllHotkey: 0, seqStopAllHotkey: 0, seqRunSelectedHotkey: 0,
    seqRecordHotkey: 0, seqPauseHotkey: 0, seqMinimizeOnRun: false, colorPickPosHotkey: 0,
    colorPickColorHotkey: 0, osdEnabled: false, osdShowAlways: false, osdX: 0, osdY: 0,
    injectionMethod: 0, hideTray: false, launchHidden: false, startMinimized: false, alwaysOnTop: false,
    focusAutoPause: false, targetWindowProcess: '', enableSafetyLimit: false, maxTotalCps: 0, theme: 0,
    bgImagePath: '', bgImageOpacity: 0.55, bgAnimType: 'none', uiOpacity: 1, overlayOpacity: 1,
    useCustomAccent: false, customAccentR: 0.3, customAccentG: 0.6, customAccentB: 1,
    restoreLastPage: false, initialPage: 0, startPage: 0, uiFps: 60, uiScale: 1,
    autoSaveProfiles: false, autoSaveInterval: 0, rememberWindowPos: false, useRdtsc: false,
    iconOpacity: 1, seqRecording: false, trackStatistics: false, showNotifications: true,
    latencyJitterScore: 0, antiAfkEnabled: false, antiAfkIntervalMs: 0, antiAfkNudgePx: 0,
    fpsUnlockEnabled: false, fpsUnlockTarget: 0, fpsUnlockAuto: false, latencyOptEnabled: false,
    latencyOptAuto: false, autoRunOnLaunch: false, startWithWindows: false, seqUndoDepth: 0,
    seqRedoDepth: 0, windowCpsRules: [],
  };
}

export function defaultSys(): SysState {
  return {
    cpuPct: 0, cpuBrand: '', cores: 0, ramUsedMB: 0, ramTotalMB: 0, procMemMB: 0, tscStable: false,
    globalTheme: 0, globalBgType: '', trackStatistics: false, showNotifications: true,
    latencyJitterScore: 0, timerResUs: 0, timerSet: false, prioritySet: false, cpuTempC: 0, gpuTempC: 0,
  };
}

export function defaultState(): StateMessage {
  return {
    type: 'state', running: false, cps: 0, successRate: 0, avgCPS: 0, peakCPS: 0, totalClicks: 0,
    sessionTime: '0s', hasLaunchedBefore: true, seqStep: -1, outputs: [], profiles: [],
    currentProfile: 0, gameProfiles: [], config: defaultConfig(), sys: defaultSys(), toasts: [],
    desktop: { w: 0, h: 0, monitors: 0, remote: false }, seqs: [], appearancePresets: [],
  };
}
