// Page tests of a new user's first macro: pop-ups that stay next to their control and inside the
// window, picks that are used and can be left, a way out in sight, feedback after file actions,
// an editor that keeps its place, fields that say what they accept.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pagesForTests } from './harness.mjs';
import { sampleState, sampleTriggers, sequence, state, step } from './fixture.mjs';

const fresh = pagesForTests();
const SIZES = [
  { width: 800, height: 500 },
  { width: 1920, height: 1080 },
];

/**
 * Opens the pop-up of a control with the control scrolled to `where` ('start' or 'end' of the
 * content) and returns what is wrong with its place: outside the window, or away from its control.
 */
async function popupFaults(p, control, popupSel, where) {
  await p.page.evaluate(
    ({ control, where }) => document.querySelector(control)?.scrollIntoView({ block: where, inline: 'nearest' }),
    { control, where },
  );
  await p.page.waitForTimeout(30);
  await p.page.click(control);
  await p.page.waitForSelector(popupSel);
  await p.page.waitForTimeout(30);
  const faults = await p.page.evaluate(
    ({ control, popupSel }) => {
      const out = [];
      const c = document.querySelector(control).getBoundingClientRect();
      const m = document.querySelector(popupSel).getBoundingClientRect();
      const name = `${control} at ${Math.round(c.left)},${Math.round(c.top)}`;
      if (c.top < -1 || c.bottom > window.innerHeight + 1) out.push(`${name}: the control is not in view`);
      if (m.left < 0 || m.top < 0 || m.right > window.innerWidth + 0.5 || m.bottom > window.innerHeight + 0.5) {
        out.push(`${name}: pop-up ${Math.round(m.left)},${Math.round(m.top)}-${Math.round(m.right)},${Math.round(m.bottom)} leaves the ${window.innerWidth}x${window.innerHeight} window`);
      }
      const touches = Math.abs(m.top - c.bottom) <= 4 || Math.abs(c.top - m.bottom) <= 4;
      const overlaps = m.left < c.right && m.right > c.left;
      if (!touches || !overlaps) {
        out.push(`${name}: pop-up ${Math.round(m.left)},${Math.round(m.top)}-${Math.round(m.right)},${Math.round(m.bottom)} is not next to its control ${Math.round(c.left)},${Math.round(c.top)}-${Math.round(c.right)},${Math.round(c.bottom)}`);
      }
      // Squeezed into a sliver where the other side had room.
      const el = document.querySelector(popupSel);
      if (el.clientHeight < Math.min(el.scrollHeight, 100)) out.push(`${name}: pop-up only ${Math.round(m.height)} px high`);
      return out;
    },
    { control, popupSel },
  );
  await p.page.keyboard.press('Escape');
  await p.page.mouse.click(2, 200);
  await p.page.waitForTimeout(20);
  return faults;
}

test('every pop-up opens next to its control and inside the window, at the top and the bottom of the view', async () => {
  for (const size of SIZES) {
    const p = await fresh(size);
    await p.state({ ...sampleState(), toasts: [] });
    await p.deliver(sampleTriggers());
    const faults = [];
    const check = async (control, popupSel) => {
      for (const where of ['start', 'end']) faults.push(...(await popupFaults(p, control, popupSel, where)));
    };
    const selects = async () => {
      const menus = await p.page.$$eval('main button[role="combobox"]', (els) =>
        els.filter((e) => e.getBoundingClientRect().width > 0 && !e.disabled).map((e, i) => {
          e.dataset.probe = String(i);
          return [i, e.getAttribute('aria-controls')];
        }),
      );
      for (const [i, menu] of menus) await check(`main [data-probe="${i}"]`, `#${menu}`);
      return menus.length;
    };

    await p.page.click('[data-testid="nav-Sequences"]');
    await p.page.click('[data-testid="seq-row-a1"]');
    await p.page.click('[data-testid="step-3"]');
    assert.ok((await selects()) >= 4, 'the sequence and step forms have their lists');
    await check('[data-testid="step-add"]', '[data-testid="type-picker"]');

    await p.page.click('[data-testid="nav-Outputs"]');
    await p.page.click('[data-testid="output-2-expand"]');
    assert.ok((await selects()) >= 2);

    await p.page.click('[data-testid="nav-Triggers"]');
    assert.ok((await selects()) >= 2, 'the trigger kind and each trigger\'s "runs" list');

    await p.page.click('[data-testid="nav-Settings"]');
    await selects();
    await p.page.click('[data-testid="settings-tab-Appearance"]');
    assert.ok((await selects()) >= 2, 'theme and font');

    assert.deepEqual(faults, [], `${size.width}x${size.height}`);
    assert.deepEqual(p.errors, []);
    await p.close();
  }
});

test('a menu follows the keyboard and closes when the content scrolls away from it', async () => {
  const p = await fresh({ width: 800, height: 500 });
  await p.state({ ...sampleState(), toasts: [] });
  await p.page.click('[data-testid="nav-Sequences"]');
  await p.page.click('[data-testid="seq-row-a1"]');
  await p.page.focus('[data-testid="seq-loop"]');
  await p.page.keyboard.press('ArrowDown');
  assert.ok(await p.page.isVisible('[data-testid="seq-loop-menu"]'));
  await p.page.keyboard.press('ArrowDown');
  await p.page.keyboard.press('Enter');
  assert.deepEqual(await p.last('seqSetLoop'), { action: 'seqSetLoop', id: 'a1', mode: '3', count: '1' });
  await p.page.click('[data-testid="seq-loop"]');
  await p.page.evaluate(() => (document.querySelector('main').scrollTop += 40));
  await p.page.waitForTimeout(50);
  assert.ok(!(await p.page.isVisible('[data-testid="seq-loop-menu"]')));
  assert.deepEqual(p.errors, []);
  await p.close();
});

/** A sequence with the given steps, selected in the Sequences section. */
async function openSequence(p, actions, over = {}, stateOver = {}) {
  await p.state(state({ seqs: [sequence('q1', 'First macro', { actions, ...over })], ...stateOver }));
  await p.page.click('[data-testid="nav-Sequences"]');
  await p.page.click('[data-testid="seq-row-q1"]');
}

test('a picked position is used: the click step moves there first, and a step that does not says "at the pointer"', async () => {
  const p = await fresh();
  await openSequence(p, [step(2, 'Left click', 'C'), step(1, 'Mouse move by (+5,-3)', 'M', { absolute_pos: false, x: 5, y: -3 })]);
  assert.equal((await p.page.textContent('[data-testid="step-0"] .desc')).trim(), 'Left click at the pointer');
  await p.page.click('[data-testid="step-0"] .desc');
  assert.match(await p.page.textContent('[data-testid="step-editor"]'), /acts wherever the pointer is/);
  await p.clearSent();
  await p.page.click('[data-testid="step-pick-pos"]');
  assert.deepEqual(await p.last('startClickPick'), { action: 'startClickPick', kind: 'pos' });
  await p.deliver({ type: 'pickPosCommit', x: 812, y: 440, hex: '#000000', r: 0, g: 0, b: 0 });
  const edit = await p.last('seqEditAction');
  assert.equal(edit.x, '812');
  assert.equal(edit.y, '440');
  assert.equal(edit.click_use_pos, 'true');
  // A move picked on the screen goes to that point, not by that offset.
  await p.page.click('[data-testid="step-1"] .desc');
  await p.clearSent();
  await p.page.click('[data-testid="step-pick-pos"]');
  await p.deliver({ type: 'pickPosCommit', x: 10, y: 20, hex: '#000000', r: 0, g: 0, b: 0 });
  const move = await p.last('seqEditAction');
  assert.deepEqual([move.x, move.y, move.absolute_pos], ['10', '20', 'true']);
  // With the position on, the program's own description stands alone.
  await p.state(state({ seqs: [sequence('q1', 'First macro', { actions: [step(2, 'Left click (812,440)', 'C', { click_use_pos: true, x: 812, y: 440 })] })] }));
  assert.equal((await p.page.textContent('[data-testid="step-0"] .desc')).trim(), 'Left click (812,440)');
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('a pick that ends without an answer (Esc, right click) leaves "Picking…" once the window is back', async () => {
  const p = await fresh();
  await openSequence(p, [step(2, 'Left click', 'C'), step(23, 'Wait change at (0,0 50x50)', 'P')]);
  const away = () => p.page.evaluate(() => window.dispatchEvent(new Event('blur')));
  const back = () => p.page.evaluate(() => window.dispatchEvent(new Event('focus')));
  for (const [idx, kind] of [[0, 'pos'], [1, 'region']]) {
    await p.page.click(`[data-testid="step-${idx}"] .desc`);
    await p.page.click(`[data-testid="step-pick-${kind}"]`);
    assert.equal((await p.page.textContent(`[data-testid="step-pick-${kind}"]`)).trim(), 'Picking…');
    await away();
    await p.page.waitForTimeout(300);
    assert.equal((await p.page.textContent(`[data-testid="step-pick-${kind}"]`)).trim(), 'Picking…', 'still waiting while away');
    await back();
    await p.page.waitForFunction((sel) => document.querySelector(sel)?.textContent.trim() !== 'Picking…', `[data-testid="step-pick-${kind}"]`, { timeout: 3000 });
  }
  // An answer that comes with the window's return is taken.
  await p.page.click('[data-testid="step-0"] .desc');
  await p.clearSent();
  await p.page.click('[data-testid="step-pick-pos"]');
  await away();
  await back();
  await p.deliver({ type: 'pickPosCommit', x: 3, y: 4, hex: '#000000', r: 0, g: 0, b: 0 });
  assert.equal((await p.last('seqEditAction')).x, '3');
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('a profile without an emergency stop key says so on the Dashboard and sets one in one step', async () => {
  const p = await fresh();
  const config = (over) => ({ ...state().config, ...over });
  await p.state(state({ config: config({ emergencyStopKey: 0 }), profiles: [{ index: 0, name: 'Raid night', outputCount: 1, sequenceCount: 0, created: '', modified: '', safetyEnabled: false, safetyMaxCps: 100 }] }));
  const notice = p.page.locator('[data-testid="dash-no-stop-key"]');
  assert.ok(await notice.isVisible());
  assert.match(await notice.textContent(), /No emergency stop key.*"Raid night"/s);
  await p.page.click('[data-testid="dash-set-stop-key"]');
  assert.deepEqual(await p.last('startKeyCapture'), { action: 'startKeyCapture', target: 'emergency', index: '0' });
  await p.deliver({ type: 'keyCaptured', vk: 123, name: 'F12' });
  await p.state(state({ config: config({ emergencyStopKey: 123 }) }));
  assert.equal(await notice.count(), 0);
  // Settings says whose keys these are.
  await p.page.click('[data-testid="nav-Settings"]');
  assert.match(await p.page.textContent('[data-testid="hk-profile-note"]'), /belong to the profile "Default"/);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('"Paused" says which key resumes the run, or that only Stop ends it', async () => {
  const p = await fresh();
  const paused = sequence('q1', 'First macro', { running: true, paused: true, actions: [step(0, 'Wait 100 ms', 'T')] });
  for (const [key, words] of [[0, /no pause key is set, so only Stop ends the run/], [118, /press F7 to resume/]]) {
    await p.state(state({ seqs: [paused], config: { ...state().config, seqPauseHotkey: key } }));
    const dash = await p.page.locator('section', { hasText: 'Sequences running' }).textContent();
    assert.match(dash, key ? /F7 resumes/ : /no resume key/);
    await p.page.click('[data-testid="nav-Sequences"]');
    await p.page.click('[data-testid="seq-row-q1"]');
    assert.match(await p.page.textContent('[data-testid="seq-paused-hint"]'), words);
    assert.match(await p.page.textContent('[data-testid="seq-paused-q1"]'), key ? /F7 resumes/ : /no resume key/);
    await p.page.click('[data-testid="nav-Dashboard"]');
  }
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('the editor keeps its place: Create selects the new sequence, a new step comes into view, Run and Stop share a place', async () => {
  const p = await fresh({ width: 800, height: 500 });
  const many = Array.from({ length: 14 }, (_, i) => step(0, `Wait ${i} ms`, 'T', { delay_ms: i }));
  await openSequence(p, many);
  await p.page.fill('[data-testid="seq-new-name"]', 'Second');
  await p.page.click('[data-testid="seq-create"]');
  assert.deepEqual(await p.last('seqCreate'), { action: 'seqCreate', name: 'Second' });
  const second = sequence('q2', 'Second');
  await p.state(state({ seqs: [sequence('q1', 'First macro', { actions: many }), second] }));
  assert.equal(await p.page.getAttribute('[data-testid="seq-row-q2"]', 'aria-selected'), 'true');
  assert.deepEqual(await p.last('seqSetSelected'), { action: 'seqSetSelected', id: 'q2' });

  // A step added at the end of a long list is scrolled into sight and holds the focus.
  await p.page.click('[data-testid="seq-row-q1"]');
  await p.page.click('[data-testid="step-add"]');
  await p.page.click('[data-testid="type-MouseLeftClick"]');
  await p.state(state({ seqs: [sequence('q1', 'First macro', { actions: [...many, step(2, 'Left click', 'C')] }), second] }));
  await p.page.waitForTimeout(100);
  const seen = await p.page.evaluate(() => {
    const row = document.querySelector('[data-testid="step-14"]');
    const r = row.getBoundingClientRect();
    const list = document.querySelector('[data-testid="seq-steps"]').getBoundingClientRect();
    return { inList: r.top >= list.top - 1 && r.bottom <= list.bottom + 1, inWindow: r.top >= 0 && r.bottom <= innerHeight + 1, focused: document.activeElement === row, selected: row.getAttribute('aria-selected') };
  });
  assert.deepEqual(seen, { inList: true, inWindow: true, focused: true, selected: 'true' });

  // Run and Stop are one place, Pause its own, and "+ Add step" never moves.
  const at = (sel) => p.page.locator(sel).boundingBox();
  const addBefore = await at('[data-testid="step-add"]');
  const run = await at('[data-testid="seq-run-selected"]');
  await p.state(state({ seqs: [sequence('q1', 'First macro', { running: true, actions: [...many, step(2, 'Left click', 'C')] }), second] }));
  const stop = await at('[data-testid="seq-stop-selected"]');
  assert.deepEqual([Math.round(stop.x), Math.round(stop.y)], [Math.round(run.x), Math.round(run.y)]);
  assert.deepEqual(await at('[data-testid="step-add"]'), addBefore);
  // The second click of a double click that started the run does not stop it.
  await p.clearSent();
  await p.page.dblclick('[data-testid="seq-stop-selected"]');
  assert.equal((await p.sent()).filter((c) => c.action === 'seqStop').length, 1);
  assert.equal(await p.page.locator('[data-testid="type-picker"]').count(), 0);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('stop and pause controls act on the press, once, and from the keyboard', async () => {
  const p = await fresh();
  await openSequence(p, [step(2, 'Left click', 'C')], { running: true });
  const controls = [
    ['[data-testid="seq-stop-all"]', 'seqStopAll'],
    ['[data-testid="seq-pause-q1"]', 'seqPause'],
    ['[data-testid="seq-stop-q1"]', 'seqStop'],
    ['[data-testid="seq-pause-selected"]', 'seqPause'],
    ['[data-testid="seq-stop-selected"]', 'seqStop'],
  ];
  for (const [sel, action] of controls) {
    const box = await p.page.locator(sel).boundingBox();
    await p.clearSent();
    // The press alone acts; the release, wherever it comes, adds nothing.
    await p.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await p.page.mouse.down();
    assert.deepEqual((await p.sent()).map((c) => c.action), [action], `${sel} on the press`);
    await p.page.mouse.up();
    await p.page.mouse.move(5, 5);
    await p.page.dblclick(sel);
    assert.equal((await p.sent()).filter((c) => c.action === action).length, 2, `${sel}: a double click acts once`);
    // What the keyboard and assistive tools give a button: a click with no press before it.
    await p.page.locator(sel).dispatchEvent('click');
    assert.equal((await p.sent()).filter((c) => c.action === action).length, 3, `${sel} from the keyboard`);
  }
  // The Dashboard's sequence controls too.
  await p.page.click('[data-testid="nav-Dashboard"]');
  const all = await p.page.locator('[data-testid="dash-seq-stop-all"]').boundingBox();
  await p.clearSent();
  await p.page.mouse.move(all.x + all.width / 2, all.y + all.height / 2);
  await p.page.mouse.down();
  assert.deepEqual((await p.sent()).map((c) => c.action), ['seqStopAll']);
  await p.page.mouse.up();
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('the click step form keeps X and Y side by side', async () => {
  for (const size of SIZES) {
    const p = await fresh(size);
    await openSequence(p, [step(2, 'Left click', 'C')]);
    await p.page.click('[data-testid="step-0"] .desc');
    const x = await p.page.locator('[data-testid="step-field-x"]').boundingBox();
    const y = await p.page.locator('[data-testid="step-field-y"]').boundingBox();
    assert.ok(Math.abs(x.y - y.y) < 2 && y.x > x.x, `${size.width}: X ${JSON.stringify(x)} Y ${JSON.stringify(y)}`);
    await p.close();
  }
});

test('fields say what they accept: a refused number keeps the old one and says why, a clamped one shows what is kept', async () => {
  const p = await fresh();
  await openSequence(p, [step(0, 'Wait 100 ms', 'T', { delay_ms: 100 }), step(47, 'Beep 800 Hz 200 ms', '♪', { beep_freq: 800, beep_dur_ms: 200 })]);
  await p.page.click('[data-testid="step-0"] .desc');
  const field = '[data-testid="step-field-delay_ms"]';
  const note = () => p.page.locator('[data-testid="step-editor"] .note').first().textContent();
  await p.clearSent();
  for (const [typed, says] of [['99999999999', /Too large: the largest is 2147483647; 100 is kept/], ['-99999999999', /Too small: the smallest is -2147483648; 100 is kept/]]) {
    await p.page.fill(field, typed);
    await p.page.press(field, 'Enter');
    assert.equal(await p.page.inputValue(field), '100', typed);
    assert.match(await note(), says);
  }
  assert.deepEqual((await p.sent()).filter((c) => c.action === 'seqEditAction'), [], 'nothing the program would refuse is sent');
  // No limit below 0: what such a wait means.
  await p.page.fill(field, '-100');
  await p.page.press(field, 'Enter');
  assert.equal((await p.last('seqEditAction')).delay_ms, '-100');
  await p.state(state({ seqs: [sequence('q1', 'First macro', { actions: [step(0, 'Wait -100 ms', 'T', { delay_ms: -100 }), step(47, 'Beep', '♪', { beep_freq: 800, beep_dur_ms: 200 })] })] }));
  await p.page.locator(field).blur();
  assert.match(await note(), /does not wait/);
  // A clamped number: sent clamped, shown clamped, with the limit.
  await p.page.click('[data-testid="step-1"] .desc');
  await p.page.fill('[data-testid="step-field-beep_freq"]', '40000');
  await p.page.press('[data-testid="step-field-beep_freq"]', 'Enter');
  assert.equal((await p.last('seqEditAction')).beep_freq, '32767');
  assert.equal(await p.page.inputValue('[data-testid="step-field-beep_freq"]'), '32767');
  assert.match(await p.page.textContent('[data-testid="step-editor"]'), /Kept as 32767: this field takes at most 32767/);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('a rate the program limits shows what it keeps, in a field wide enough for it; a nameless sequence has a name to click', async () => {
  const p = await fresh({ width: 800, height: 500 });
  await p.state(state({ seqs: [sequence('q1', '')] }));
  await p.page.click('[data-testid="nav-Outputs"]');
  const cps = '[data-testid="output-0-cps"]';
  await p.page.fill(cps, '99999999');
  await p.page.press(cps, 'Enter');
  assert.deepEqual(await p.last('setOutputCPS'), { action: 'setOutputCPS', index: '0', value: '99999999' });
  assert.equal(await p.page.inputValue(cps), '1000000');
  assert.match(await p.page.textContent('[data-testid="output-0-cps-note"]'), /Kept at 1,000,000, the highest rate/);
  const fits = await p.page.$eval(cps, (el) => el.scrollWidth <= el.clientWidth);
  assert.ok(fits, 'the field shows the whole rate');
  await p.page.click('[data-testid="nav-Sequences"]');
  assert.equal((await p.page.textContent('[data-testid="seq-row-q1"] .name')).trim(), 'Unnamed sequence');
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('the last step fields of the program: a window wait\'s process, typing options, fitting to the screen', async () => {
  const p = await fresh();
  const wait = step(29, 'Wait for window: (any)', 'W', { wait_timeout_ms: 5000, wait_window_title: 'Lobby', wait_proc_name: 'game.exe' });
  const type = step(13, 'Type: hello', 'A', { text_to_type: 'hello', type_via_clipboard: true, type_char_delay_ms: 30, type_char_jitter_ms: 5 });
  await openSequence(p, [wait, type], { auto_scale: false, base_res_width: 1920, base_res_height: 1080 });
  await p.page.click('[data-testid="step-0"] .desc');
  assert.equal(await p.page.inputValue('[data-testid="step-field-wait_proc_name"]'), 'game.exe');
  await p.page.fill('[data-testid="step-field-wait_window_title"]', 'Raid');
  await p.page.press('[data-testid="step-field-wait_window_title"]', 'Enter');
  const edit = await p.last('seqEditAction');
  assert.equal(edit.wait_proc_name, 'game.exe', 'an edit of the title keeps the process');
  assert.equal(edit.wait_window_title, 'Raid');
  await p.page.click('[data-testid="step-1"] .desc');
  assert.equal(await p.page.getAttribute('[data-testid="step-field-type_via_clipboard"]', 'aria-checked'), 'true');
  assert.equal(await p.page.inputValue('[data-testid="step-field-type_char_delay_ms"]'), '30');
  await p.page.fill('[data-testid="step-field-type_char_jitter_ms"]', '12');
  await p.page.press('[data-testid="step-field-type_char_jitter_ms"]', 'Enter');
  const typing = await p.last('seqEditAction');
  assert.deepEqual([typing.type_via_clipboard, typing.type_char_delay_ms, typing.type_char_jitter_ms], ['true', '30', '12']);
  await p.page.click('[data-testid="seq-auto-scale"]');
  assert.deepEqual(await p.last('seqSetSettings'), { action: 'seqSetSettings', id: 'q1', auto_scale: 'true' });
  await p.page.click('[data-testid="seq-reset-base"]');
  assert.deepEqual(await p.last('seqSetSettings'), { action: 'seqSetSettings', id: 'q1', reset_base_res: 'true' });
  assert.match(await p.page.textContent('section, .detail'), /1920 × 1080/);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('the pick keys\' picks fill the open step, or show what was picked to copy', async () => {
  const p = await fresh();
  await openSequence(p, [step(2, 'Left click', 'C'), step(37, 'Wait for #FF0000 at (0,0) [5000 ms]', 'D'), step(0, 'Wait 100 ms', 'T')]);
  await p.page.click('[data-testid="step-0"] .desc');
  await p.clearSent();
  await p.deliver({ type: 'pickPosCommit', x: 700, y: 300, hex: '#123456', r: 18, g: 52, b: 86 });
  const pos = await p.last('seqEditAction');
  assert.deepEqual([pos.idx, pos.x, pos.y, pos.click_use_pos], ['0', '700', '300', 'true']);
  await p.page.click('[data-testid="step-1"] .desc');
  await p.deliver({ type: 'pickColorCommit', x: 5, y: 6, hex: '#123456', r: 18, g: 52, b: 86 });
  const color = await p.last('seqEditAction');
  assert.deepEqual([color.idx, color.detect_r, color.detect_g, color.detect_b, color.detect_x], ['1', '18', '52', '86', '5']);
  // A step without a colour to take: the page shows the colour, and copies it on request.
  await p.page.click('[data-testid="step-2"] .desc');
  await p.clearSent();
  await p.deliver({ type: 'pickColorCommit', x: 5, y: 6, hex: '#123456', r: 18, g: 52, b: 86 });
  assert.equal((await p.page.textContent('[data-testid="picked-value"]')).trim(), '#123456');
  await p.page.click('[data-testid="picked-copy"]');
  assert.deepEqual(await p.last('copyToClipboard'), { action: 'copyToClipboard', text: '#123456' });
  assert.deepEqual((await p.sent()).filter((c) => c.action === 'seqEditAction'), []);
  await p.page.click('[data-testid="nav-Dashboard"]');
  await p.deliver({ type: 'pickPosCommit', x: 12, y: 34, hex: '#000000', r: 0, g: 0, b: 0 });
  assert.equal((await p.page.textContent('[data-testid="picked-value"]')).trim(), '12, 34');
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('a recording that brought no steps says so, and why that can be', async () => {
  const p = await fresh();
  const actions = [step(0, 'Wait 100 ms', 'T')];
  await openSequence(p, actions);
  const config = (recording) => ({ ...state().config, seqRecording: recording });
  await p.page.click('[data-testid="record-start"]');
  await p.state(state({ seqs: [sequence('q1', 'First macro', { actions })], config: config(true) }));
  await p.page.click('[data-testid="record-stop"]');
  await p.state(state({ seqs: [sequence('q1', 'First macro', { actions })], config: config(false) }));
  assert.match(await p.page.textContent('[data-testid="record-empty"]'), /Nothing was recorded.*left out on purpose/s);
  // A recording that did bring steps says nothing of the kind.
  await p.page.click('[data-testid="record-start"]');
  assert.equal(await p.page.locator('[data-testid="record-empty"]').count(), 0);
  await p.state(state({ seqs: [sequence('q1', 'First macro', { actions })], config: config(true) }));
  await p.page.click('[data-testid="record-stop"]');
  await p.state(state({ seqs: [sequence('q1', 'First macro', { actions: [step(10, 'Key press: A', 'K')] })], config: config(false) }));
  assert.equal(await p.page.locator('[data-testid="record-empty"]').count(), 0);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('smaller: one emergency toast, Help names the keys that work, statistics tell what they count', async () => {
  const p = await fresh();
  const stop = { msg: 'EMERGENCY STOP ACTIVATED!', type: 'error', alpha: 1 };
  await p.state(state({ toasts: [stop] }));
  await p.state(state({ toasts: [stop, stop] }));
  assert.equal(await p.page.locator('[data-testid="toasts"] .toast.error').count(), 1);
  await p.page.click('[data-testid="toasts"] .toast.error button');
  assert.equal(await p.page.locator('[data-testid="toasts"] .toast.error').count(), 0);

  const outputs = [{ ...state().outputs[0], name: 'Primary', activationKey: 117, activationKeyName: 'F6' }];
  await p.state(state({ outputs, config: { ...state().config, bindVk: 0 } }));
  await p.page.click('[data-testid="nav-Help"]');
  const help = await p.page.textContent('[data-testid="help-activation"]');
  assert.match(help, /Primary F6/);

  await p.state(state({ config: { ...state().config, trackStatistics: false } }));
  await p.page.click('[data-testid="nav-Statistics"]');
  assert.match(await p.page.textContent('[data-testid="stats-off"]'), /Counting is off/);
  await p.page.click('[data-testid="stats-turn-on"]');
  assert.deepEqual(await p.last('setTrackStatistics'), { action: 'setTrackStatistics', value: 'true' });
  await p.state(state());
  await p.page.waitForTimeout(1200);
  assert.match(await p.page.textContent('[data-testid="chart-rate-peak"]'), /peak 0\.0/);
  assert.match(await p.page.textContent('[data-testid="stats-empty"]'), /Nothing counted yet/);
  await p.page.click('[data-testid="nav-Settings"]');
  assert.match(await p.page.textContent('main'), /Also while this window is in front/);
  assert.doesNotMatch(await p.page.textContent('main'), /Also while none runs|Also while stopped/);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('the status steps aside when the clicks-per-second display sits over it', async () => {
  const p = await fresh({ width: 1920, height: 1080 });
  const centre = async (over) => {
    await p.state(state({ config: { ...state().config, osdEnabled: true, osdShowAlways: true, ...over } }));
    const r = await p.page.locator('[data-testid="caption-status"]').boundingBox();
    return r.x + r.width / 2;
  };
  assert.ok(Math.abs((await centre({ osdEnabled: false, osdX: -1001, osdY: -1010 })) - 960) < 10);
  const moved = await centre({ osdX: -1001, osdY: -1010 });
  assert.ok(moved - 960 > 100, `status centre ${moved}`);
  assert.ok(Math.abs((await centre({ osdX: -1000, osdY: -1010 })) - 960) < 10, 'a display at the left leaves it');
  await p.close();
});
