// Page tests of the profiles, triggers, statistics, help, appearance, background and data-file
// controls: each control sends its command with the fields the program reads.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, layoutFaults } from './harness.mjs';
import { sampleState, state } from './fixture.mjs';

const b64 = (text) => Buffer.from(text, 'utf8').toString('base64');
const unb64 = (text) => Buffer.from(text, 'base64').toString('utf8');

/** Makes the page believe it was hidden, as when the window is minimised. */
const hide = (page) =>
  page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  });

export function restTests(getEnv) {
  const fresh = (opts) => openPage(getEnv().context, opts);

  /** Clicks each test id in turn and checks the last command of its action. */
  async function clicksSend(p, cases) {
    for (const [testid, expected] of cases) {
      await p.page.click(`[data-testid="${testid}"]`);
      assert.deepEqual(await p.last(expected.action), expected, testid);
    }
  }

  /** Types into a field and commits it with Enter. */
  async function commit(p, testid, text) {
    await p.page.fill(`[data-testid="${testid}"]`, text);
    await p.page.press(`[data-testid="${testid}"]`, 'Enter');
  }

  test('profiles: switch, rename, copy, export, import, delete and add', async () => {
    const p = await fresh();
    await p.state(sampleState());
    await p.page.click('[data-testid="nav-Profiles"]');
    await clicksSend(p, [
      ['profile-1-switch', { action: 'switchProfile', index: '1' }],
      ['profile-0-dup', { action: 'duplicateProfile', index: '0' }],
      ['profile-1-export', { action: 'exportProfile', index: '1' }],
      ['profile-export-all', { action: 'exportProfile' }],
      ['profile-import', { action: 'importProfile' }],
      ['profile-1-del', { action: 'deleteProfile', index: '1' }],
    ]);
    assert.equal(await p.page.locator('[data-testid="profile-0-switch"]').count(), 0, 'the active profile has no switch');

    // The name field opens with the keyboard, its name selected: typing replaces it.
    await p.page.click('[data-testid="profile-1-rename"]');
    await p.page.keyboard.type('Raid  ');
    await p.page.keyboard.press('Enter');
    assert.deepEqual(await p.last('renameProfile'), { action: 'renameProfile', index: '1', name: 'Raid' });

    await p.page.fill('[data-testid="profile-new-name"]', 'Speedrun');
    await p.page.press('[data-testid="profile-new-name"]', 'Enter');
    assert.deepEqual(await p.last('addProfile'), { action: 'addProfile', name: 'Speedrun' });
    assert.equal(await p.page.inputValue('[data-testid="profile-new-name"]'), '');

    // With one profile left the program is asked to remove it, and refuses with its own words.
    await p.state(state());
    await p.clearSent();
    await p.page.click('[data-testid="profile-0-del"]');
    assert.deepEqual(await p.last('removeProfile'), { action: 'removeProfile', id: '0' });
    assert.ok(!(await p.sent()).some((c) => c.action === 'deleteProfile'));
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test('game-profile rules: enable, delete, add and switch automatically', async () => {
    const p = await fresh();
    await p.state(sampleState());
    await p.page.click('[data-testid="nav-Profiles"]');
    await clicksSend(p, [
      ['gp-1-enabled', { action: 'setGameProfileEnabled', index: '1', value: 'true' }],
      ['gp-0-enabled', { action: 'setGameProfileEnabled', index: '0', value: 'false' }],
      ['gp-0-del', { action: 'deleteGameProfile', index: '0' }],
      ['gp-auto', { action: 'setAutoSwitchProfiles', value: 'false' }],
    ]);
    assert.ok(await p.page.isDisabled('[data-testid="gp-add"]'), 'no rule without a program');
    await p.page.fill('[data-testid="gp-proc"]', ' boss.exe ');
    await p.choose('gp-profile', '1');
    await p.page.click('[data-testid="gp-add"]');
    assert.deepEqual(await p.last('addGameProfileRule'), { action: 'addGameProfileRule', proc: 'boss.exe', profileName: 'Raid night', profileIdx: '1' });
    await p.close();
  });

  test('triggers: restored from the program, chords handed over, a window trigger runs its sequence', async () => {
    const p = await fresh();
    await p.state({ ...sampleState(), toasts: [] });
    const stored = [
      { id: 'w1', name: '', kind: 'window', seqId: 'a2', enabled: true, title: 'Calculator', foreground: false },
      { id: 'c1', name: '', kind: 'chord', seqId: 'a1', enabled: true, ctrl: true, shift: true, alt: false, vk: 75 },
    ];
    await p.clearSent();
    await p.deliver({ type: 'triggersData', b64: b64(JSON.stringify(stored)) });
    const chords = await p.last('setTriggerChords');
    assert.deepEqual(JSON.parse(unb64(chords.b64)), [{ ctrl: true, shift: true, alt: false, vk: 75, seqId: 'a1' }]);

    // Once a second it asks for the desktop while a window trigger exists.
    assert.deepEqual(await p.last('evalTriggers').catch(async () => {
      await p.page.waitForTimeout(1100);
      return p.last('evalTriggers');
    }), { action: 'evalTriggers', pixels: '' });
    const desk = (titles) => ({ type: 'triggerState', fgTitle: titles[0] ?? '', idleSec: 3, titles, pixels: [] });
    await p.deliver(desk(['Terminal']));
    await p.deliver(desk(['Terminal', 'Calculator']));
    await p.deliver(desk(['Calculator']));
    const runs = (await p.sent()).filter((c) => c.action === 'seqRun');
    assert.deepEqual(runs, [{ action: 'seqRun', id: 'a2' }]);

    await p.page.click('[data-testid="nav-Triggers"]');
    assert.ok(await p.page.isVisible('[data-testid="trigger-w1"]'));
    assert.match(await p.page.textContent('[data-testid="trigger-desktop"]'), /Calculator/);
    assert.equal(await p.page.inputValue('[data-testid="trigger-w1-title"]'), 'Calculator');
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test('triggers: editing the list hands over chords at once and saves it when hidden', async () => {
    const p = await fresh();
    await p.state({ ...sampleState(), toasts: [] });
    await p.deliver({ type: 'triggersData', b64: '' });
    await p.page.click('[data-testid="nav-Triggers"]');
    await p.choose('trigger-kind', 'chord');
    await p.page.click('[data-testid="trigger-add"]');
    const id = await p.page.evaluate(() => document.querySelector('section.trig').getAttribute('data-testid').slice(8));
    await p.choose(`trigger-${id}-seq`, 'a2');
    await p.page.click(`[data-testid="trigger-${id}-key"]`);
    assert.deepEqual(await p.last('startKeyCapture'), { action: 'startKeyCapture', target: 'generic', index: '0' });
    await p.deliver({ type: 'keyCaptured', vk: 0x70, name: 'F1' });
    await p.page.waitForTimeout(50);
    assert.deepEqual(JSON.parse(unb64((await p.last('setTriggerChords')).b64)), [{ ctrl: true, shift: false, alt: false, vk: 0x70, seqId: 'a2' }]);
    await p.page.click(`[data-testid="trigger-${id}-alt"]`);
    assert.equal(JSON.parse(unb64((await p.last('setTriggerChords')).b64))[0].alt, true);

    await p.choose('trigger-kind', 'pixel');
    await p.page.click('[data-testid="trigger-add"]');
    const pid = await p.page.evaluate(() => [...document.querySelectorAll('section.trig')].pop().getAttribute('data-testid').slice(8));
    await commit(p, `trigger-${pid}-x`, '640');
    await commit(p, `trigger-${pid}-y`, '360');
    await p.clearSent();
    await p.page.waitForTimeout(1100);
    assert.deepEqual(await p.last('evalTriggers'), { action: 'evalTriggers', pixels: '640,360' });

    await hide(p.page);
    const saved = JSON.parse(unb64((await p.last('saveTriggers')).b64));
    assert.deepEqual(saved.map((t) => t.kind), ['chord', 'pixel']);
    assert.equal(saved[1].x, 640);
    await p.page.click(`[data-testid="trigger-${id}-del"]`);
    assert.deepEqual(JSON.parse(unb64((await p.last('setTriggerChords')).b64)), []);
    await p.close();
  });

  test('appearance: preferences are saved 350 ms after the last change and restored from the program', async () => {
    const p = await fresh();
    await p.state(state());
    await p.page.click('[data-testid="nav-Settings"]');
    await p.page.click('[data-testid="settings-tab-Appearance"]');
    await p.clearSent();
    // When each save leaves the page.
    await p.page.evaluate(() => {
      window.__saveTimes = [];
      const post = window.chrome.webview.postMessage;
      window.chrome.webview.postMessage = (text) => {
        if (JSON.parse(text).action === 'saveUiPrefs') window.__saveTimes.push(performance.now());
        post(text);
      };
    });
    // Two changes in quick succession, made inside the page so a busy machine cannot space them out.
    // The time of the last change is taken as its click returns: the save's wait starts then or
    // later, however late the page's next turn comes.
    const changed = await p.page.evaluate(async () => {
      const frame = () => new Promise((r) => setTimeout(r, 0));
      let last = 0;
      for (const theme of ['graphite', 'forest']) {
        document.querySelector('[data-testid="look-theme"]').click();
        await frame();
        document.querySelector(`[data-testid="look-theme-menu"] [data-value="${theme}"]`).click();
        last = performance.now();
        await frame();
      }
      return last;
    });
    await p.page.waitForTimeout(1000);
    const saves = (await p.sent()).filter((c) => c.action === 'saveUiPrefs');
    assert.equal(saves.length, 1, 'two quick changes, one save');
    assert.equal(JSON.parse(unb64(saves[0].data)).theme, 'forest');
    const [at] = await p.page.evaluate(() => window.__saveTimes);
    assert.ok(at - changed >= 300, `saved ${Math.round(at - changed)} ms after the last change`);
    assert.equal(await p.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg').trim()), '#0c1310');

    // A change is saved at once when the page is hidden.
    await p.clearSent();
    await commit(p, 'look-font-size', '15');
    await hide(p.page);
    assert.equal(JSON.parse(unb64((await p.last('saveUiPrefs')).data)).fontSize, 15);
    await p.close();

    // A new page takes the stored preferences, hands back the display colours and, when asked,
    // turns starting with the system off once.
    const q = await fresh();
    await q.state(state());
    await q.clearSent();
    const stored = { theme: 'abyss', osdAccent: '#112233', osdBg: '#000000', osdText: '#FFFFFF', autostartOff: true, font: 42 };
    await q.deliver({ type: 'uiPrefsReady', b64: b64(JSON.stringify(stored)) });
    await q.deliver({ type: 'uiPrefsReady', b64: b64(JSON.stringify(stored)) });
    await q.page.waitForTimeout(50);
    const sent = await q.sent();
    assert.deepEqual(sent.filter((c) => c.action === 'setStartWithWindows'), [{ action: 'setStartWithWindows', value: 'false' }]);
    assert.deepEqual(sent.find((c) => c.action === 'setOverlayColors'), { action: 'setOverlayColors', accent: '#112233', bg: '#000000', text: '#FFFFFF', hotkey: 'F7' });
    assert.ok(!sent.some((c) => c.action === 'saveUiPrefs'), 'restoring is not a change');
    assert.equal(await q.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg').trim()), '#070b14');
    await q.page.click('[data-testid="nav-Settings"]');
    await q.page.click('[data-testid="settings-tab-Appearance"]');
    assert.match(await q.page.textContent('[data-testid="look-theme"]'), /Abyss/);
    await q.close();
  });

  test('appearance: the program-kept settings send their commands and fields', async () => {
    const p = await fresh();
    await p.state({ ...sampleState(), toasts: [] });
    await p.page.click('[data-testid="nav-Settings"]');
    await p.page.click('[data-testid="settings-tab-Appearance"]');
    await clicksSend(p, [
      ['look-accent-on', { action: 'setUseCustomAccent', value: 'true' }],
      ['look-gradient', { action: 'setTextGradient', enabled: 'true', colorA: '#4d99ff', colorB: '#E6EDF3' }],
      ['look-restore-page', { action: 'setRestoreLastPage', value: 'true' }],
      ['preset-0-export', { action: 'exportAppearancePreset', index: '0' }],
      ['preset-0-del', { action: 'deleteAppearancePreset', index: '0' }],
    ]);
    for (const [testid, text, expected] of [
      ['look-ui-opacity', '80', { action: 'setUIOpacity', value: '0.8' }],
      ['look-osd-opacity', '65', { action: 'setOverlayOpacity', value: '0.65' }],
      ['look-scale', '125', { action: 'setUIScale', value: '1.25' }],
      ['look-fps', '144', { action: 'setUiFps', value: '144' }],
    ]) {
      await commit(p, testid, text);
      assert.deepEqual(await p.last(expected.action), expected, testid);
    }
    await p.choose('look-start-page', 'Statistics');
    assert.deepEqual(await p.last('setStartPage'), { action: 'setStartPage', value: 'Statistics' });
    await p.page.locator('[data-testid="look-accent"]').evaluate((el) => {
      el.value = '#ff8000';
      el.dispatchEvent(new Event('change', { bubbles: true }));
    });
    assert.deepEqual(await p.last('setCustomAccent'), { action: 'setCustomAccent', r: '1', g: '0.502', b: '0' });
    await p.page.locator('[data-testid="look-osd-bg"]').evaluate((el) => {
      el.value = '#203040';
      el.dispatchEvent(new Event('change', { bubbles: true }));
    });
    assert.deepEqual(await p.last('setOverlayColors'), { action: 'setOverlayColors', accent: '#4D99FF', bg: '#203040', text: '#E6EDF3', hotkey: 'F7' });
    await p.clearSent();
    await p.page.click('[data-testid="preset-0-apply"]');
    assert.deepEqual(await p.last('setBgAnimType'), { action: 'setBgAnimType', value: 'stars' });
    assert.deepEqual(await p.last('setCustomAccent'), { action: 'setCustomAccent', r: '0.224', g: '0.773', b: '0.812' });
    await p.close();
  });

  test('fonts: a loaded font goes as a data URL, only data URLs are applied, removing sends an empty font', async () => {
    const p = await fresh();
    await p.state(state());
    await p.page.click('[data-testid="nav-Settings"]');
    await p.page.click('[data-testid="settings-tab-Appearance"]');
    await p.page.setInputFiles('[data-testid="look-font-file"]', { name: 'f.woff2', mimeType: 'font/woff2', buffer: Buffer.from('not really a font') });
    const sent = await p.last('setCustomFont');
    assert.match(sent.data, /^data:font\/woff2;base64,/);
    await p.page.click('[data-testid="look-font-remove"]');
    assert.deepEqual(await p.last('setCustomFont'), { action: 'setCustomFont', data: '' });
    // A font from anywhere but a data URL is never loaded.
    await p.deliver({ type: 'fontReady', data: 'https://example.com/font.woff2' });
    await p.page.waitForTimeout(50);
    assert.equal(await p.page.locator('[data-testid="look-font-remove"]').count(), 0);
    await p.deliver({ type: 'fontReady', data: 'data:font/woff2;base64,AAAA' });
    await p.page.waitForTimeout(50);
    assert.equal(await p.page.locator('[data-testid="look-font-remove"]').count(), 1);
    await p.close();
  });

  test('background: upload in slices, file and data URLs, chunks, the one-time fallback and the library', async () => {
    const p = await fresh();
    await p.state(state({ config: { ...state().config, bgAnimType: 'image', bgImageOpacity: 0.4 } }));
    await p.page.click('[data-testid="nav-Settings"]');
    await p.page.click('[data-testid="settings-tab-Appearance"]');
    assert.deepEqual(await p.last('bgLibGet'), { action: 'bgLibGet' });

    // Upload: the extension from the MIME type, the base64 part in slices, then the end.
    await p.clearSent();
    const picture = Buffer.alloc(300000, 7);
    await p.page.setInputFiles('[data-testid="bg-file"]', { name: 'x.jpeg', mimeType: 'image/jpeg', buffer: picture });
    await p.last('bgUploadEnd');
    const up = (await p.sent()).filter((c) => c.action.startsWith('bgUpload'));
    assert.deepEqual(up[0], { action: 'bgUploadBegin', ext: 'jpg', opacity: '0.4' });
    assert.deepEqual(up.slice(1, -1).map((c) => c.data.length), [262144, 400000 - 262144]);
    assert.equal(up.slice(1, -1).map((c) => c.data).join(''), picture.toString('base64'));

    const img = () => p.page.getAttribute('[data-testid="bg-image"]', 'src');
    // A file URL of the program's host that does not load is asked for once as a data URL.
    await p.clearSent();
    await p.deliver({ type: 'bgImageReady', path: 'uploaded.png', opacity: 0.5, fileUrl: 'tavrin://app/bgblob_1.png', dataUrl: '' });
    await p.page.waitForTimeout(300);
    assert.equal(await img(), 'tavrin://app/bgblob_1.png');
    await p.deliver({ type: 'bgImageReady', path: 'uploaded.png', opacity: 0.5, dataUrl: 'data:image/png;base64,broken' });
    await p.page.waitForTimeout(300);
    assert.deepEqual((await p.sent()).filter((c) => c.action === 'requestBgImageDataUrl'), [{ action: 'requestBgImageDataUrl' }]);
    // A fresh file URL arms it again.
    await p.deliver({ type: 'bgImageReady', path: 'uploaded.png', opacity: 0.5, fileUrl: 'tavrin://app/bgblob_2.png', dataUrl: '' });
    await p.page.waitForTimeout(300);
    assert.equal((await p.sent()).filter((c) => c.action === 'requestBgImageDataUrl').length, 2);

    // Chunks join into one picture; data without a begin is ignored.
    const dot = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
    await p.deliver({ type: 'bgImageChunkData', data: 'stray' });
    await p.deliver({ type: 'bgImageChunkBegin', opacity: 0.25 });
    await p.deliver({ type: 'bgImageChunkData', data: dot.slice(0, 40) });
    await p.deliver({ type: 'bgImageChunkData', data: dot.slice(40) });
    await p.deliver({ type: 'bgImageChunkEnd' });
    await p.page.waitForTimeout(50);
    assert.equal(await img(), dot);
    assert.equal(await p.page.evaluate(() => document.querySelector('[data-testid="bg-image"]').style.opacity), '0.25');

    // The library asks for each missing thumbnail once.
    await p.clearSent();
    const lib = { type: 'bgLibrary', active: 'b', items: [{ id: 'a', ext: 'png' }, { id: 'b', ext: 'gif' }] };
    await p.deliver(lib);
    await p.deliver({ type: 'bgLibThumb', id: 'a', ext: 'png', data: dot });
    await p.deliver(lib);
    await p.page.waitForTimeout(50);
    assert.deepEqual((await p.sent()).filter((c) => c.action === 'bgLibThumb'), [{ action: 'bgLibThumb', id: 'a' }, { action: 'bgLibThumb', id: 'b' }]);
    assert.equal(await p.page.getAttribute('[data-testid="bg-lib-a"] img', 'src'), dot);
    assert.equal(await p.page.getAttribute('[data-testid="bg-lib-b-use"]', 'aria-pressed'), 'true');

    await clicksSend(p, [
      ['bg-lib-a-use', { action: 'bgLibActivate', id: 'a' }],
      ['bg-lib-b-del', { action: 'bgLibDelete', id: 'b' }],
      ['bg-pick', { action: 'setBgImage', value: 'pick' }],
      ['bg-off', { action: 'setBgImage', data: '' }],
    ]);
    await p.choose('bg-kind', 'stars');
    assert.deepEqual(await p.last('setBgAnimType'), { action: 'setBgAnimType', value: 'stars' });
    await commit(p, 'bg-opacity', '70');
    assert.deepEqual(await p.last('setBgOpacity'), { action: 'setBgOpacity', value: '0.7' });
    await p.close();
  });

  test('background: a saved picture whose file is gone says so and offers to remove it', async () => {
    const p = await fresh();
    await p.state(state());
    await p.page.click('[data-testid="nav-Settings"]');
    await p.page.click('[data-testid="settings-tab-Appearance"]');
    await p.deliver({ type: 'bgLibrary', active: 'a', items: [{ id: 'a', ext: 'png' }, { id: 'b', ext: 'png' }] });
    await p.deliver({ type: 'bgLibThumb', id: 'b', missing: true });
    await p.page.waitForTimeout(50);
    const tile = p.page.getByRole('group', { name: 'Picture b is missing' });
    assert.match(await tile.textContent(), /Picture missing/);
    assert.equal(await p.page.locator('[data-testid="bg-lib-b-use"]').count(), 0);
    await p.clearSent();
    await tile.getByRole('button', { name: 'Remove' }).click();
    assert.deepEqual(await p.last('bgLibDelete'), { action: 'bgLibDelete', id: 'b' });
    // The other picture keeps its tile; once the list no longer has it, a picture added again
    // under the same id is asked for afresh.
    assert.equal(await p.page.locator('[data-testid="bg-lib-a-use"]').count(), 1);
    await p.deliver({ type: 'bgLibrary', active: 'a', items: [{ id: 'a', ext: 'png' }] });
    await p.clearSent();
    await p.deliver({ type: 'bgLibrary', active: 'a', items: [{ id: 'a', ext: 'png' }, { id: 'b', ext: 'png' }] });
    await p.page.waitForTimeout(50);
    assert.deepEqual((await p.sent()).filter((c) => c.action === 'bgLibThumb'), [{ action: 'bgLibThumb', id: 'b' }]);
    assert.equal(await p.page.locator('[data-testid="bg-lib-b-use"]').count(), 1);
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test('application settings, rate limits and displays send their commands and fields', async () => {
    const p = await fresh();
    const config = { ...state().config, antiAfkNudgePx: 3, windowCpsRules: [{ index: 0, pattern: 'game', maxCps: 20, enabled: true }] };
    await p.state(state({ config }));
    await p.page.click('[data-testid="nav-Settings"]');
    await p.deliver({ type: 'monitorList', monitors: [{ device: 'HDMI-1', label: 'Left', primary: true }, { device: 'DP-2', label: 'Right', primary: false }], enabled: false, target: '', cpsTarget: '', seqTarget: '' });
    await p.deliver({ type: 'seqActivityOsd', enabled: false, show_always: false, x: 10, y: 20 });
    await clicksSend(p, [
      ['app-track', { action: 'setTrackStatistics', value: 'false' }],
      ['app-notify', { action: 'setShowNotifications', value: 'false' }],
      ['app-autorun', { action: 'setAutoRunOnLaunch', value: 'true' }],
      ['app-autostart', { action: 'setStartWithWindows', value: 'true' }],
      ['app-autosave', { action: 'setAutoSaveProfiles', value: 'false' }],
      ['app-afk', { action: 'setAntiAfk', field: 'enabled', value: 'true' }],
      ['rule-add', { action: 'addWindowCpsRule' }],
      ['rule-0-enabled', { action: 'toggleWindowCpsRule', index: '0' }],
      ['rule-0-del', { action: 'removeWindowCpsRule', index: '0' }],
      ['mon-redirect', { action: 'setMonitorRedirect', enabled: 'true', target: '' }],
      ['seqosd-enabled', { action: 'setSeqActivityOsd', enabled: 'true' }],
      ['seqosd-always', { action: 'setSeqActivityOsd', show_always: 'true' }],
    ]);
    for (const [testid, text, expected] of [
      ['app-autosave-interval', '60', { action: 'setAutoSaveInterval', value: '60' }],
      ['app-icon-opacity', '50', { action: 'setIconOpacity', value: '0.5' }],
      ['app-afk-interval', '90', { action: 'setAntiAfk', field: 'interval_ms', value: '90000' }],
      ['app-afk-px', '4', { action: 'setAntiAfk', field: 'nudge_px', value: '4' }],
      ['rule-0-pattern', 'arena', { action: 'editWindowCpsRule', index: '0', pattern: 'arena' }],
      ['rule-0-max', '35', { action: 'editWindowCpsRule', index: '0', max_cps: '35' }],
      ['seqosd-x-px', '300', { action: 'setSeqActivityOsdPosition', x: '300', y: '20' }],
    ]) {
      await commit(p, testid, text);
      assert.deepEqual(await p.last(expected.action), expected, testid);
    }
    await p.choose('mon-redirect-target', 'DP-2');
    assert.deepEqual(await p.last('setMonitorRedirect'), { action: 'setMonitorRedirect', enabled: 'false', target: 'DP-2' });
    await p.choose('mon-cps', 'HDMI-1');
    assert.deepEqual(await p.last('setCpsOsdMonitor'), { action: 'setCpsOsdMonitor', target: 'HDMI-1' });
    await p.choose('seqosd-monitor', 'DP-2');
    assert.deepEqual(await p.last('setSeqActivityOsdMonitor'), { action: 'setSeqActivityOsdMonitor', target: 'DP-2' });

    // Trying the nudge moves there and, 150 ms later, by nothing.
    await p.clearSent();
    await p.page.click('[data-testid="app-afk-test"]');
    await p.page.waitForTimeout(250);
    assert.deepEqual((await p.sent()).filter((c) => c.action === 'nudgeMouse'), [{ action: 'nudgeMouse', px: '3' }, { action: 'nudgeMouse', px: '0' }]);
    await p.close();
  });

  test('data files: save, backups, all data, snapshots and reset', async () => {
    const p = await fresh();
    await p.state(state());
    await p.page.click('[data-testid="nav-Settings"]');
    await p.page.click('[data-testid="settings-tab-Data"]');
    assert.deepEqual(await p.last('getConfigSnapshots'), { action: 'getConfigSnapshots' });
    await p.deliver({ type: 'cfgSnapshots', items: ['config_20261213_090000.json', 'config_20261214_090000.json'] });
    await clicksSend(p, [
      ['data-save', { action: 'save' }],
      ['data-backup-export', { action: 'backupExport' }],
      ['data-backup-import', { action: 'backupImport' }],
      ['data-all-export', { action: 'exportAllData' }],
      ['data-all-import', { action: 'importAllData' }],
      ['snap-config_20261214_090000.json-restore', { action: 'restoreConfigSnapshot', name: 'config_20261214_090000.json' }],
    ]);
    // Resetting asks first; declining sends nothing.
    p.page.once('dialog', (d) => d.dismiss());
    await p.clearSent();
    await p.page.click('[data-testid="data-reset-all"]');
    await p.page.waitForTimeout(100);
    assert.deepEqual(await p.sent(), []);
    p.page.once('dialog', (d) => d.accept());
    await p.page.click('[data-testid="data-reset-all"]');
    assert.deepEqual(await p.last('resetAllSettings'), { action: 'resetAllSettings' });
    await p.close();
  });

  test('statistics: restored from the program, counted from the state, saved with the twelve fields', async () => {
    const p = await fresh();
    const today = new Date();
    const key = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-${String(today.getDate()).padStart(2, '0')}`;
    await p.deliver({ type: 'statsData', stats: { allTimeClicks: 1000, todayClicks: 100, yesterdayClicks: 7, todayDate: key, week: '0,0,0,0,0,0,0', weekStart: '2000-01-03', sessions: 4, sessionClicksAccum: 800, lastWeekTotal: 0, peakSession: 300, totalActiveSeconds: 3700, byDate: `${key}=100` } });
    await p.state(state({ running: false, totalClicks: 50 }));
    await p.state(state({ running: true, totalClicks: 50 }));
    await p.state(state({ running: true, totalClicks: 80 }));
    await p.page.click('[data-testid="nav-Statistics"]');
    assert.equal(await p.page.textContent('[data-testid="stat-Today"]'), '130');
    assert.equal(await p.page.textContent('[data-testid="stat-All time"]'), '1,030');
    assert.equal(await p.page.textContent('[data-testid="stat-Runs"]'), '5');
    await hide(p.page);
    const saved = await p.last('saveStats');
    assert.deepEqual(Object.keys(saved).sort(), ['action', 'allTimeClicks', 'byDate', 'lastWeekTotal', 'peakSession', 'sessionClicksAccum', 'sessions', 'todayClicks', 'todayDate', 'totalActiveSeconds', 'week', 'weekStart', 'yesterdayClicks'].sort());
    assert.equal(saved.allTimeClicks, '1030');
    assert.equal(saved.todayDate, key);
    assert.match(saved.byDate, new RegExp(`${key}=130`));
    assert.match(saved.week, /^\d+(,\d+){6}$/);
    for (const chart of ['chart-days', 'chart-week', 'chart-rate']) assert.ok(await p.page.isVisible(`[data-testid="${chart}"]`), chart);

    await clicksSend(p, [
      ['stats-latency-run', { action: 'runLatencyProfile' }],
      ['stats-reset-live', { action: 'resetStats' }],
    ]);
    await p.page.click('[data-testid="stats-export"]');
    const session = await p.last('exportSession');
    assert.equal(session.filename, 'session.json');
    assert.equal(JSON.parse(session.data).allTimeClicks, 1030);
    await p.page.click('[data-testid="stats-export-table"]');
    const table = await p.last('exportSession');
    assert.equal(table.filename, 'outputs.csv');
    assert.match(table.data, /^Output,Key,Set CPS,Live CPS,Clicks\r\nOutput 1,Left Mouse,12,0,0\r\n$/);

    // The test pad lets the program's keys through while it has the focus, and its clicks where it
    // lies in the window (device pixels).
    await p.page.focus('[data-testid="stats-pad"]');
    const box = await p.page.locator('[data-testid="stats-pad"]').boundingBox();
    const focused = await p.last('statsPadFocus');
    assert.equal(focused.on, 'true');
    assert.deepEqual([focused.x, focused.y, focused.w, focused.h].map(Number), [box.x, box.y, box.width, box.height].map(Math.round));
    await p.page.keyboard.press('a');
    await p.page.keyboard.press('b');
    assert.match(await p.page.textContent('[data-testid="stats-pad"]'), /^\s*2\s*per second · 2 in all/);
    await p.page.click('[data-testid="nav-Help"]');
    assert.equal((await p.last('statsPadFocus')).on, 'false');
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test('help and the caption: clipboard, processor details, folders, links, snap layouts and the button rect', async () => {
    const p = await fresh();
    await p.state(sampleState());
    assert.deepEqual(Object.keys(await p.last('setMaximizeBtnRect')).sort(), ['action', 'h', 'w', 'x', 'y']);
    await p.page.click('[data-testid="nav-Help"]');
    await clicksSend(p, [
      ['help-cpu', { action: 'showCpuInfo' }],
      ['help-logs', { action: 'openLogFolder' }],
      ['help-keycodes', { action: 'openExternal', url: 'https://learn.microsoft.com/windows/win32/inputdev/virtual-key-codes' }],
    ]);
    await p.page.click('[data-testid="help-copy"]');
    assert.match((await p.last('copyToClipboard')).text, /^Processor: Test CPU \(8 threads\)\n/);

    await p.page.click('[data-testid="win-snap"]');
    await p.page.click('[data-testid="win-snap-menu"] [data-value="right-two-thirds"]');
    assert.deepEqual(await p.last('snapWindow'), { action: 'snapWindow', layout: 'right-two-thirds' });
    assert.equal(await p.page.locator('[data-testid="win-snap-menu"]').count(), 0);
    assert.ok(!(await p.sent()).some((c) => c.action === 'startDrag'), 'the snap menu must not drag the window');
    // A press elsewhere closes it without a choice.
    await p.page.click('[data-testid="win-snap"]');
    await p.page.click('main');
    assert.equal(await p.page.locator('[data-testid="win-snap-menu"]').count(), 0);
    assert.equal((await p.sent()).filter((c) => c.action === 'snapWindow').length, 1);

    // The page's own faults reach the program's diagnostic log.
    await p.page.evaluate(() => setTimeout(() => { throw new Error('boom'); }));
    assert.match((await p.last('diagLog')).msg, /boom/);
    await p.close();
  });

  test('an output\'s mouse button is chosen directly', async () => {
    const p = await fresh();
    await p.state(sampleState());
    await p.page.click('[data-testid="nav-Outputs"]');
    await p.page.click('[data-testid="output-1-expand"]');
    assert.match(await p.page.textContent('[data-testid="output-1-button"]'), /A key/);
    await p.choose('output-1-button', '2');
    assert.deepEqual(await p.last('setOutputKey'), { action: 'setOutputKey', index: '1', value: '2' });
    await p.close();
  });

  test('the new sections fit from the smallest window up', async () => {
    for (const [width, height] of [[800, 500], [1280, 800], [1920, 1080]]) {
      const p = await fresh({ width, height });
      await p.state({ ...sampleState(), toasts: [], config: { ...sampleState().config, windowCpsRules: [{ index: 0, pattern: 'game', maxCps: 20, enabled: true }] } });
      await p.deliver({ type: 'triggersData', b64: b64(JSON.stringify([
        { id: 'w1', kind: 'window', seqId: 'a1', enabled: true, title: 'Game' },
        { id: 'p1', kind: 'pixel', seqId: 'a2', enabled: true, x: 100, y: 200, hex: '#3FB950', tolerance: 10 },
        { id: 'c1', kind: 'chord', seqId: 'a1', enabled: true, ctrl: true, vk: 75 },
      ])) });
      for (const section of ['Profiles', 'Triggers', 'Statistics', 'Help', 'Settings']) {
        await p.page.click(`[data-testid="nav-${section}"]`);
        assert.deepEqual(await layoutFaults(p.page), [], `${width}x${height} ${section}`);
      }
      for (const tab of ['Appearance', 'Data']) {
        await p.page.click(`[data-testid="settings-tab-${tab}"]`);
        assert.deepEqual(await layoutFaults(p.page), [], `${width}x${height} Settings ${tab}`);
      }
      await p.close();
    }
  });

  test('the keyboard reaches the new sections', async () => {
    const p = await fresh();
    await p.state(state());
    for (const [key, section] of [['6', 'Profiles'], ['7', 'Triggers'], ['8', 'Statistics'], ['9', 'Help']]) {
      await p.page.keyboard.press(`Control+${key}`);
      await p.page.waitForSelector(`[data-testid="section-${section}"]`, { state: 'visible', timeout: 5000 });
    }
    assert.deepEqual(await p.last('setLastPage'), { action: 'setLastPage', value: 'Help' });
    await p.close();
  });


}
