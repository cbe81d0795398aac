// State messages shaped as the program sends them.

export function output(index, over = {}) {
  return {
    index, name: `Output ${index + 1}`, keyName: 'Left Mouse', vk: 1, cps: 12, enabled: true, liveCPS: 0,
    clicks: 0, activationKey: 0, activationKeyName: 'Global', burstEnabled: false, burstCount: 5,
    burstCps: 20, burstKey: 0, burstKeyName: 'None', boostEnabled: false, boostKey: 0, boostKeyName: 'None',
    boostCps: 30, clickMode: 0, holdMode: false, jitterEnabled: false, jitterPercent: 10, jitterAmount: 0,
    enableHumanization: false, enableCpsDrift: false, driftPercent: 5, enablePatternRandom: false,
    mouseDownOnly: false, dragClickMode: false, multiClickGapUs: 0, dragReinjectUs: 1000, staggerDelayMs: 0,
    offsetMs: 0, autoStopEnabled: false, autoStopCount: 1000, enableWarmupDelay: false, warmupDelayMs: 0,
    enableRhythm: false, rhythmClicks: 3, rhythmPauseMs: 100, butterflyMode: false, scrollKind: 0,
    scrollAmount: 1, boostActive: false, chordModifier: 0, enableMicroDrift: false, microDriftPixels: 1,
    enableVariableHold: false, holdDurationMinUs: 1000, holdDurationMaxUs: 5000, adaptiveCpsEnabled: false,
    adaptiveCpsMin: 5, adaptiveCpsMax: 20, sequenceEnabled: false, sequenceCpsList: [], sequenceDelayList: [],
    group: '', dotColor: '#4D99FF', regionEnabled: false, regionX: 0, regionY: 0, regionW: 200, regionH: 200,
    idleEnabled: false, idleDelayMs: 5000, idleStopOnMove: false, idleResetOnResume: false, clipEnabled: false,
    clipPaste: false, cursorLock: false, lockKey: 0, clipSnippets: '',
    ...over,
  };
}

export function step(type, label, icon, over = {}) {
  return {
    type, x: 0, y: 0, vk: 0, vk_name: '', delay_ms: 0, scroll_delta: 0, absolute_pos: false,
    click_use_pos: false, label, icon, text_to_type: '', ...over,
  };
}

export function sequence(id, name, over = {}) {
  return {
    id, name, group: '', trigger_key: 0, trigger_modifier: 0, trigger_key_name: '', loop_mode: 0,
    repeat_count: 1, enabled: true, running: false, paused: false, activation_mode: 0,
    schedule_enabled: false, schedule_hour: 0, schedule_minute: 0, max_runtime_sec: 0,
    warn_destructive: false, auto_scale: false, base_res_monitors: 1, base_res_width: 1920,
    base_res_height: 1080, on_finish_seq_id: '', on_finish_seq_name: '', actions: [], ...over,
  };
}

export function state(over = {}) {
  return {
    type: 'state', running: false, cps: 0, successRate: 100, avgCPS: 0, peakCPS: 0, totalClicks: 0,
    sessionTime: '0s', hasLaunchedBefore: true, seqStep: -1,
    outputs: [output(0)],
    profiles: [{ index: 0, name: 'Default', outputCount: 1, sequenceCount: 0, created: '', modified: '', safetyEnabled: false, safetyMaxCps: 100 }],
    currentProfile: 0, gameProfiles: [],
    config: {
      holdMode: false, bindVk: 117, toggleHotkey: 118, emergencyStopKey: 123, profileCycleHotkey: 0,
      showWindowHotkey: 0, seqPlayAllHotkey: 0, seqStopAllHotkey: 0, seqRunSelectedHotkey: 0,
      seqRecordHotkey: 0, seqPauseHotkey: 0, seqMinimizeOnRun: false, colorPickPosHotkey: 0,
      colorPickColorHotkey: 0, osdEnabled: false, osdShowAlways: false, osdX: -1000, osdY: 0,
      injectionMethod: 0, hideTray: false, launchHidden: false, startMinimized: false, alwaysOnTop: false,
      focusAutoPause: false, targetWindowProcess: '', enableSafetyLimit: false, maxTotalCps: 100, theme: 0,
      bgImagePath: '', bgImageOpacity: 0.55, bgAnimType: 'none', uiOpacity: 1, overlayOpacity: 1,
      useCustomAccent: false, customAccentR: 0.3, customAccentG: 0.6, customAccentB: 1,
      restoreLastPage: false, initialPage: 0, startPage: 0, uiFps: 60, uiScale: 1,
      autoSaveProfiles: true, autoSaveInterval: 30, rememberWindowPos: true, useRdtsc: false,
      iconOpacity: 1, seqRecording: false, trackStatistics: true, showNotifications: true,
      latencyJitterScore: 0, antiAfkEnabled: false, antiAfkIntervalMs: 60000, antiAfkNudgePx: 1,
      fpsUnlockEnabled: false, fpsUnlockTarget: 0, fpsUnlockAuto: false, latencyOptEnabled: false,
      latencyOptAuto: false, autoRunOnLaunch: false, startWithWindows: false, seqUndoDepth: 0,
      seqRedoDepth: 0, windowCpsRules: [],
    },
    sys: {
      cpuPct: 3.2, cpuBrand: 'Test CPU', cores: 8, ramUsedMB: 4096, ramTotalMB: 16384, procMemMB: 42.5,
      tscStable: true, globalTheme: 0, globalBgType: '', trackStatistics: true, showNotifications: true,
      latencyJitterScore: 0, timerResUs: 1000, timerSet: false, prioritySet: false, cpuTempC: 0, gpuTempC: 0,
    },
    toasts: [], desktop: { w: 1920, h: 1080, monitors: 1, remote: false },
    seqs: [], appearancePresets: [],
    ...over,
  };
}

/** A lived-in state: outputs, sequences with steps and logs, as a running session shows them. */
export function sampleState() {
  return state({
    running: true, cps: 31.8, avgCPS: 30.9, peakCPS: 42.4, totalClicks: 18342, successRate: 99.8,
    sessionTime: '1h 2m 5s', seqStep: 2,
    outputs: [
      output(0, { liveCPS: 19.9, cps: 20, keyName: 'Left Mouse', activationKeyName: 'F6', activationKey: 117, name: 'Primary click', clicks: 9120 }),
      output(1, { liveCPS: 11.9, cps: 12, keyName: 'E', vk: 69, name: 'Interact', holdMode: true, activationKeyName: 'Mouse4', dotColor: '#3FB950', group: 'Farm' }),
      output(2, { enabled: false, name: 'Scroll down', keyName: 'Scroll Down', scrollKind: 3, cps: 8, dotColor: '#D29922' }),
    ],
    profiles: [
      { index: 0, name: 'Default', outputCount: 3, sequenceCount: 3, created: '2026-11-02', modified: '2026-12-14', safetyEnabled: true, safetyMaxCps: 100 },
      { index: 1, name: 'Raid night', outputCount: 1, sequenceCount: 0, created: '2026-12-01', modified: '2026-12-10', safetyEnabled: false, safetyMaxCps: 100 },
    ],
    gameProfiles: [
      { index: 0, name: 'raid', game_exe: 'raidgame.exe', profile_name: 'Raid night', auto_switch: true, enabled: true },
      { index: 1, name: 'farm', game_exe: 'farmsim', profile_name: 'Default', auto_switch: true, enabled: false },
    ],
    appearancePresets: [{ id: 'p0', index: 0, name: 'Ocean', theme: 'abyss', bgAnim: 'stars', accent: '#39C5CF' }],
    seqs: [
      sequence('a1', 'Daily farm loop', {
        running: true, trigger_key: 119, trigger_key_name: 'F8', loop_mode: 2,
        actions: [
          step(10, 'Key press: E', 'K'), step(0, 'Delay: 250 ms', 'T'), step(2, 'Left click at (812, 440)', 'C'),
          step(14, 'Detect colour #3FB950 at (300, 200), tolerance 12', 'D'), step(9, 'Scroll down 3', 'S'),
          step(0, 'Delay: 1200 ms', 'T'), step(13, 'Type text: hello', 'A'), step(24, 'Loop begin ×5', '↻'), step(2, 'Left click', 'C'), step(25, 'Loop end', '↩'),
        ],
      }),
      sequence('a2', 'Sell inventory', { trigger_key: 120, trigger_key_name: 'F9', loop_mode: 1, repeat_count: 3, actions: [step(10, 'Key press: I', 'K')] }),
      sequence('a3', 'Night shift (off)', { enabled: false, actions: [] }),
    ],
    logs: [
      { ts: '09:05:03', cat: 'SESSION', msg: 'Application started — Tavrin' },
      { ts: '09:05:10', cat: 'CONFIG', msg: 'Output added: Interact' },
      { ts: '09:06:41', cat: 'SESSION', msg: 'Macro started' },
      { ts: '09:07:02', cat: 'SESSION', msg: 'Running sequence: a1' },
      { ts: '09:07:30', cat: 'ERROR', msg: 'Webhook failed: timeout' },
    ],
    toasts: [{ msg: 'Output added', type: 'success', alpha: 1 }],
  });
}

/** Long-term figures as the program hands them back (statsData), ending today. */
export function sampleStats() {
  const day = (back) => {
    const d = new Date();
    d.setDate(d.getDate() - back);
    return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
  };
  const counts = [820, 1430, 0, 2210, 1980, 640, 3120, 2875, 1505, 0, 990, 2400, 3310, 1840];
  const byDate = counts.map((n, i) => `${day(counts.length - 1 - i)}=${n}`).join(';');
  const monday = new Date();
  monday.setDate(monday.getDate() - ((monday.getDay() + 6) % 7));
  const week = [0, 0, 0, 0, 0, 0, 0];
  const todayIdx = (new Date().getDay() + 6) % 7;
  for (let i = 0; i <= todayIdx; i++) week[i] = counts[counts.length - 1 - todayIdx + i];
  return {
    type: 'statsData',
    stats: {
      allTimeClicks: 184220, todayClicks: counts[counts.length - 1], yesterdayClicks: counts[counts.length - 2],
      todayDate: day(0), week: week.join(','), weekStart: day((new Date().getDay() + 6) % 7),
      sessions: 57, sessionClicksAccum: 184220, lastWeekTotal: 11240, peakSession: 9120,
      totalActiveSeconds: 52310, byDate,
    },
  };
}

/** A stored trigger list (triggersData): one of each kind the page judges, and a chord. */
export function sampleTriggers() {
  const list = [
    { id: 'w1', name: '', kind: 'window', seqId: 'a1', enabled: true, title: 'Raid lobby', foreground: true },
    { id: 'i1', name: '', kind: 'idle', seqId: 'a2', enabled: true, idleSec: 300 },
    { id: 'p1', name: '', kind: 'pixel', seqId: 'a2', enabled: false, x: 812, y: 440, hex: '#3FB950', tolerance: 12 },
    { id: 't1', name: '', kind: 'time', seqId: 'a1', enabled: true, hour: 21, minute: 30 },
    { id: 'c1', name: '', kind: 'chord', seqId: 'a1', enabled: true, ctrl: true, shift: true, alt: false, vk: 75 },
  ];
  return { type: 'triggersData', b64: btoa(JSON.stringify(list)) };
}
