// Page tests of the step editor: every control of every step type's form sends the edit the
// program reads, with the step list's own commands, picks, tests, recording, undo and files.
// The state comes from the program itself (tests/contract/state_message.json: a sequence with one
// step of every type); the step table is compiled from the page's source to know what to expect.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { buildSync } from 'esbuild';
import { launch, openPage, layoutFaults } from './harness.mjs';
import { sequence, state, step } from './fixture.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const program = JSON.parse(readFileSync(join(here, '../../../tests/contract/state_message.json'), 'utf8'));
const RICH = program.seqs[0];

let env, table, form, scratch;
before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'tavrin-steps-'));
  const out = join(scratch, 'steps.mjs');
  buildSync({
    stdin: { contents: "export * from './step_table'; export * from './step_form';", resolveDir: join(here, '../../src/steps'), loader: 'ts' },
    bundle: true,
    format: 'esm',
    outfile: out,
    logLevel: 'silent',
  });
  const mod = await import(pathToFileURL(out).href);
  table = mod;
  form = mod;
  env = await launch();
});
after(async () => {
  await env?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const clone = (v) => JSON.parse(JSON.stringify(v));

/** The step with the edit's values in it, as the program's next state message shows it. */
function applied(stepState, fields) {
  const next = clone(stepState);
  for (const [key, value] of Object.entries(fields)) {
    const k = table.KEY_BY_NAME.get(key);
    if (!k || key === 'type') continue;
    const at = k.stateKey ?? key;
    if (k.conversion === 'combo') next[at] = JSON.parse(value);
    else if (typeof next[at] === 'boolean') next[at] = value === 'true';
    else if (typeof next[at] === 'number') next[at] = Number(value);
    else if (key !== 'img_pixels_hex') next[at] = value;
  }
  return next;
}

// The program's rich state at the page's own scale: the editor's layout is what these tests look at
// (the fixture's 125 % would make an 800 px window a 640 px page).
function richState() {
  return { ...clone(program), config: { ...clone(program.config), uiScale: 1 } };
}

async function openRich(p, seqs = program.seqs) {
  await p.state({ ...richState(), seqs, toasts: [] });
  await p.page.click('[data-testid="nav-Sequences"]');
  await p.page.click(`[data-testid="seq-row-${RICH.id}"]`);
}

async function onlyEdit(p, what = '') {
  await p.page.waitForTimeout(30);
  const edits = (await p.sent()).filter((c) => c.action === 'seqEditAction');
  assert.equal(edits.length, 1, `${what}: ${JSON.stringify(await p.sent())}`);
  return edits[0];
}

// What the user does to a control, and the values it changes.
async function operate(p, code, k, values, seqs) {
  const tid = `step-field-${k.key}`;
  const sel = `[data-testid="${tid}"]`;
  const first = k.min !== undefined ? k.min + 1 : 7;
  const num = String(values[k.key] === String(first) ? first + 1 : first);
  switch (k.control) {
    case 'number':
      await p.page.fill(sel, num);
      await p.page.press(sel, 'Enter');
      return { [k.key]: num };
    case 'check':
      await p.page.click(sel);
      return { [k.key]: values[k.key] === 'true' ? 'false' : 'true' };
    case 'text':
      await p.page.fill(sel, 'abc "x"');
      await p.page.press(sel, 'Enter');
      return { [k.key]: 'abc "x"' };
    case 'longtext':
      await p.page.fill(sel, 'one\ntwo');
      await p.page.press(sel, 'Control+Enter');
      return { [k.key]: 'one\ntwo' };
    case 'choice': {
      const other = form.choicesOf(code, k).find((c) => String(c.value) !== values[k.key]);
      await p.choose(tid, String(other.value));
      return { [k.key]: String(other.value) };
    }
    case 'color':
      await p.page.fill(sel, '#102030');
      await p.page.press(sel, 'Enter');
      return { [k.key]: '16', [k.green]: '32', [k.blue]: '48' };
    case 'sequence': {
      const other = seqs.find((q) => q.id !== RICH.id && q.id !== values[k.key]);
      await p.choose(tid, other.id);
      return { [k.key]: other.id, [k.nameKey]: other.name };
    }
    case 'key':
    case 'combo': {
      await p.page.click(k.control === 'combo' ? `[data-testid="${tid}-add"]` : sel);
      assert.deepEqual(await p.last('startKeyCapture'), { action: 'startKeyCapture', target: 'generic', index: '0' });
      await p.deliver({ type: 'keyCaptured', vk: 66, name: 'B' });
      if (k.control === 'combo') return { [k.key]: JSON.stringify([...JSON.parse(values[k.key]), { vk: 66, name: 'B' }]) };
      return k.nameKey ? { [k.key]: '66', [k.nameKey]: 'B' } : { [k.key]: '66' };
    }
    case 'template': {
      await p.page.click('[data-testid="step-pick-image"]');
      await p.last('startRegionPick');
      await p.deliver({ type: 'pickRegionCommit', x: -5, y: 2, w: 2, h: 1 });
      assert.deepEqual(await p.last('seqCaptureImageTemplate'), { action: 'seqCaptureImageTemplate', x: '-5', y: '2', w: '2', h: '1' });
      await p.clearSent();
      await p.deliver({ type: 'imageCaptured', x: -5, y: 2, w: 2, h: 1, pixels: 'FF000000FF00' });
      return { img_x: '-5', img_y: '2', img_w: '2', img_h: '1', img_pixels_hex: 'FF000000FF00' };
    }
    default:
      throw new Error(`no way to operate ${k.control}`);
  }
}

test('every control of every step type sends the edit with all keys of its form', async () => {
  const p = await openPage(env.context, { width: 1280, height: 800 });
  const seqs = clone(program.seqs);
  await openRich(p, seqs);
  let checked = 0;
  for (let idx = 0; idx < RICH.actions.length; idx++) {
    const code = seqs[0].actions[idx].type;
    const type = table.STEP_TYPES[code];
    await p.page.click(`[data-testid="step-${idx}"] .desc`);
    await p.page.waitForSelector('[data-testid="step-editor"]');
    assert.match(await p.page.textContent('[data-testid="step-editor"] header'), new RegExp(type.title.replace(/[()']/g, '.')), type.name);
    for (const key of type.keys) {
      const k = table.KEY_BY_NAME.get(key);
      if (k.control === 'part') continue;
      const current = seqs[0].actions[idx];
      const values = form.stepValues(current);
      await p.clearSent();
      const changes = await operate(p, code, k, values, seqs);
      const edit = await onlyEdit(p, `${type.name} ${key}`);
      assert.deepEqual(edit, { action: 'seqEditAction', id: RICH.id, idx: String(idx), ...form.editFields(code, values, changes) }, `${type.name} ${key}`);
      // The program's next state message shows the edit.
      seqs[0].actions[idx] = applied(current, edit);
      await p.state({ ...richState(), seqs: clone(seqs), toasts: [] });
      checked++;
    }
  }
  assert.ok(checked > 150, `${checked} controls`);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('picks fill the step from the screen, and tests answer beside it', async () => {
  const p = await openPage(env.context);
  await openRich(p);
  const pickAnswers = {
    pos: [{ action: 'startClickPick', kind: 'pos' }, { type: 'pickPosCommit', x: 640, y: -20, hex: '#000000', r: 0, g: 0, b: 0 }],
    color: [{ action: 'startClickPick', kind: 'color' }, { type: 'pickColorCommit', x: 10, y: 20, hex: '#FF8000', r: 255, g: 128, b: 0 }],
    region: [{ action: 'startRegionPick' }, { type: 'pickRegionCommit', x: -1920, y: 0, w: 300, h: 40 }],
  };
  for (const [idx, s] of RICH.actions.entries()) {
    const type = table.STEP_TYPES[s.type];
    if (!type.picks.some((pk) => pk.kind !== 'image') && type.tests.length === 0) continue;
    await p.page.click(`[data-testid="step-${idx}"] .desc`);
    for (const pick of type.picks) {
      if (pick.kind === 'image') continue;
      const [command, answer] = pickAnswers[pick.kind];
      await p.clearSent();
      await p.page.click(`[data-testid="step-pick-${pick.kind}"]`);
      assert.deepEqual(await p.last(command.action), command, type.name);
      await p.deliver(answer);
      const edit = await onlyEdit(p);
      const expected = form.pickValues(pick, answer);
      for (const [key, value] of Object.entries(expected)) assert.equal(edit[key], value, `${type.name} ${key}`);
      assert.equal(edit.type, String(s.type));
    }
    for (const kind of type.tests) {
      await p.clearSent();
      await p.page.click(`[data-testid="step-test-${kind}"]`);
      if (kind === 'color') {
        assert.deepEqual(await p.last('seqColorTest'), { action: 'seqColorTest', id: RICH.id, idx: String(idx) });
        await p.deliver({ type: 'colorTestResult', ok: true, r: 255, g: 128, b: 0, matched: false });
        assert.match(await p.page.textContent('[data-testid="step-result"]'), /#FF8000 on screen: no match/);
      } else if (kind === 'image') {
        assert.deepEqual(await p.last('seqImageTest'), { action: 'seqImageTest', id: RICH.id, idx: String(idx) });
        await p.deliver({ type: 'imageTestResult', pixels: 'FF000000FF00', w: 2, h: 1, pct: 50, matched: false });
        assert.match(await p.page.textContent('[data-testid="step-result"]'), /50% of the pixels match: not found/);
        assert.equal(await p.page.locator('[data-testid="step-result"] canvas').count(), 1);
      } else {
        assert.deepEqual(await p.last('seqOcrTest'), { action: 'seqOcrTest', x: String(s.ocr_x), y: String(s.ocr_y), w: String(s.ocr_w), h: String(s.ocr_h) });
        await p.deliver({ type: 'ocrTestResult', text: 'Level <b>up</b>' });
        assert.equal((await p.page.textContent('[data-testid="step-result"]')).trim(), 'Read: Level <b>up</b>');
      }
      assert.equal(await p.page.locator(`[data-testid="step-${idx}-result"]`).count(), 1, type.name);
    }
    await p.clearSent();
    await p.page.click('[data-testid="step-test-step"]');
    assert.deepEqual(await p.last('seqTestStep'), { action: 'seqTestStep', id: RICH.id, idx: String(idx) });
  }
  // A pick nobody asked for (the pick hotkeys) with no step open changes no step: it is shown.
  await p.page.click('[data-testid="step-0"] .desc');
  await p.page.keyboard.press('Escape');
  await p.clearSent();
  await p.deliver({ type: 'pickPosCommit', x: 1, y: 1, hex: '#000000', r: 0, g: 0, b: 0 });
  await p.page.waitForTimeout(30);
  assert.deepEqual((await p.sent()).filter((c) => c.action === 'seqEditAction'), []);
  assert.equal((await p.page.textContent('[data-testid="picked-value"]')).trim(), '1, 1');
  assert.equal(await p.page.locator('main b').count(), 0);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('an image step shows its stored template', async () => {
  const p = await openPage(env.context);
  await openRich(p);
  const idx = RICH.actions.findIndex((s) => s.type === 15);
  await p.clearSent();
  await p.page.click(`[data-testid="step-${idx}"] .desc`);
  assert.deepEqual(await p.last('seqGetActionPixels'), { action: 'seqGetActionPixels', id: RICH.id, idx: String(idx) });
  assert.match(await p.page.textContent('[data-testid="step-editor"]'), /No template yet/);
  await p.deliver({ type: 'actionPixels', idx, w: 2, h: 2, pixels: 'FF0000'.repeat(4) });
  await p.page.waitForSelector('[data-testid="step-editor"] canvas');
  assert.match(await p.page.textContent('[data-testid="step-editor"]'), /2×2/);
  assert.deepEqual(p.errors, []);
  await p.close();
});

const steps3 = () => [step(2, 'Left click', 'C'), step(0, 'Wait 100 ms', 'T', { delay_ms: 100 }), step(10, 'Key press: A', 'K', { vk: 65, vk_name: 'A' })];

async function openSmall(p, over = {}) {
  await p.state(state({ seqs: [sequence('s1', 'Farm', { actions: steps3() }), sequence('s2', 'Other')], ...over }));
  await p.page.click('[data-testid="nav-Sequences"]');
  await p.page.click('[data-testid="seq-row-s1"]');
}

test('steps are added from the searchable picker after the selected one, or at the end', async () => {
  const p = await openPage(env.context);
  await openSmall(p);
  await p.page.click('[data-testid="step-add"]');
  await p.page.fill('[data-testid="type-search"]', 'wait colour');
  await p.page.press('[data-testid="type-search"]', 'Enter');
  assert.deepEqual(await p.last('seqAddAction'), { action: 'seqAddAction', id: 's1', type: '37' });
  // The new step opens in the editor when the program's state shows it.
  await p.state(state({ seqs: [sequence('s1', 'Farm', { actions: [...steps3(), step(37, 'Wait for #FF0000', 'D')] }), sequence('s2', 'Other')] }));
  await p.page.waitForSelector('[data-testid="step-3"][aria-selected="true"]');
  await p.page.waitForSelector('[data-testid="step-editor"]');
  await p.state(state({ seqs: [sequence('s1', 'Farm', { actions: steps3() }), sequence('s2', 'Other')] }));
  await p.page.click('[data-testid="step-0"] .desc');
  await p.page.click('[data-testid="step-add"]');
  await p.page.press('[data-testid="type-search"]', 'ArrowDown');
  await p.page.press('[data-testid="type-search"]', 'Enter');
  assert.deepEqual(await p.last('seqAddAction'), { action: 'seqAddAction', id: 's1', type: '2', insert_at: '1' });
  // Escape closes the picker without adding; the groups are all there.
  await p.clearSent();
  await p.page.click('[data-testid="step-add"]');
  for (const group of ['Input', 'Typing', 'Waits', 'Detection', 'Flow', 'Variables', 'Clipboard', 'Windows and processes', 'Web']) {
    assert.ok(await p.page.isVisible(`[data-testid="type-picker"] .group:text-is("${group}")`), group);
  }
  // The added step is selected, so the next one goes after it.
  await p.page.click('[data-testid="type-Webhook"]');
  assert.deepEqual(await p.last('seqAddAction'), { action: 'seqAddAction', id: 's1', type: '18', insert_at: '2' });
  await p.page.click('[data-testid="step-add"]');
  await p.page.press('[data-testid="type-search"]', 'Escape');
  assert.ok(!(await p.page.isVisible('[data-testid="type-picker"]')));
  assert.deepEqual((await p.sent()).filter((c) => c.action === 'seqAddAction').length, 1);

  // An empty sequence says how to begin.
  await p.page.click('[data-testid="seq-row-s2"]');
  assert.equal(await p.page.textContent('[data-testid="steps-empty"]'), 'No steps yet: add one or record.');
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('the step list moves and deletes one or several steps by keyboard, buttons and drag', async () => {
  const p = await openPage(env.context);
  await openSmall(p);
  const moves = async () => (await p.sent()).filter((c) => c.action === 'seqMoveAction').map((c) => [c.idx, c.dir]);

  await p.page.click('[data-testid="step-0"] .desc');
  await p.page.keyboard.press('ArrowDown');
  assert.equal(await p.page.evaluate(() => document.activeElement?.getAttribute('data-testid')), 'step-1');
  assert.equal(await p.page.getAttribute('[data-testid="step-1"]', 'aria-selected'), 'true');
  await p.clearSent();
  await p.page.keyboard.press('Alt+ArrowUp');
  assert.deepEqual(await moves(), [['1', '-1']]);

  // Shift extends the selection; the selected steps move and go together.
  await p.state(state({ seqs: [sequence('s1', 'Farm', { actions: steps3() }), sequence('s2', 'Other')] }));
  await p.page.click('[data-testid="step-0"] .desc');
  await p.page.click('[data-testid="step-1"] .desc', { modifiers: ['Shift'] });
  assert.match(await p.page.textContent('[data-testid="steps-multi"]'), /2 selected/);
  assert.ok(await p.page.isDisabled('[data-testid="steps-up"]'));
  await p.clearSent();
  await p.page.click('[data-testid="steps-down"]');
  assert.deepEqual(await moves(), [['1', '1'], ['0', '1']]);
  await p.clearSent();
  await p.page.click('[data-testid="steps-delete"]');
  assert.deepEqual((await p.sent()).map((c) => [c.action, c.idx]), [['seqDeleteAction', '2'], ['seqDeleteAction', '1']]);

  // Ctrl adds one step; Delete on the list removes the selection, the last first.
  await p.page.click('[data-testid="step-0"] .desc');
  await p.page.click('[data-testid="step-2"] .desc', { modifiers: ['Control'] });
  await p.clearSent();
  await p.page.focus('[data-testid="step-2"]');
  await p.page.keyboard.press('Delete');
  assert.deepEqual((await p.sent()).map((c) => [c.action, c.idx]), [['seqDeleteAction', '2'], ['seqDeleteAction', '0']]);

  // Dragging the first step below the third swaps it down twice.
  await p.clearSent();
  await p.page.dragAndDrop('[data-testid="step-0"]', '[data-testid="step-2"]');
  assert.deepEqual(await moves(), [['0', '1'], ['1', '1']]);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('a run moving through a long sequence marks its step without working through every row', async () => {
  const p = await openPage(env.context);
  const long = (running) =>
    sequence('long', 'Long', { running, actions: Array.from({ length: 2000 }, (_, i) => step(0, `Delay ${i}`, 'T', { delay_ms: i })) });
  await p.state(state({ seqs: [long(false)] }));
  await p.page.click('[data-testid="nav-Sequences"]');
  await p.page.click('[data-testid="seq-row-long"]');
  await p.page.waitForSelector('[data-testid="step-1999"]');
  // Every write of a button's disabled state counts, changed or not: a row rendered again writes
  // its buttons' states again.
  await p.page.evaluate(() => {
    const own = Object.getOwnPropertyDescriptor(HTMLButtonElement.prototype, 'disabled');
    window.__writes = 0;
    Object.defineProperty(HTMLButtonElement.prototype, 'disabled', {
      ...own,
      set(v) {
        window.__writes++;
        own.set.call(this, v);
      },
    });
  });
  const marked = () => p.page.$$eval('[data-testid="seq-steps"] > li.current', (rows) => rows.map((r) => r.dataset.testid));
  await p.state(state({ seqStep: 5, seqs: [long(true)] }));
  assert.deepEqual(await marked(), ['step-5']);

  // Ten state messages as a run sends them: only the figures and the step change.
  await p.page.evaluate(() => (window.__writes = 0));
  for (let i = 6; i < 16; i++) {
    const s = state({ seqStep: i, sessionTime: `${i}s` });
    for (const part of ['seqs', 'outputs', 'profiles', 'config', 'gameProfiles', 'appearancePresets']) delete s[part];
    await p.state(s);
  }
  assert.deepEqual(await marked(), ['step-15']);
  const writes = await p.page.evaluate(() => window.__writes);
  assert.ok(writes < 100, `${writes} writes of a button's state for ten moves of the running step`);

  await p.state(state({ seqStep: -1, seqs: [long(false)] }));
  assert.deepEqual(await marked(), []);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('undo and redo from the keyboard and buttons, never from inside a text field', async () => {
  const p = await openPage(env.context);
  await openSmall(p, { config: { ...state().config, seqUndoDepth: 3, seqRedoDepth: 0 } });
  const actions = async () => (await p.sent()).map((c) => c.action);
  await p.page.click('[data-testid="step-1"] .desc');
  await p.clearSent();
  await p.page.keyboard.press('Control+z');
  await p.page.keyboard.press('Control+y');
  await p.page.keyboard.press('Control+Shift+Z');
  assert.deepEqual(await actions(), ['seqUndoEdit', 'seqRedoEdit', 'seqRedoEdit']);
  assert.ok(await p.page.isDisabled('[data-testid="seq-redo"]'));
  await p.page.click('[data-testid="seq-undo"]');
  assert.deepEqual((await actions()).slice(-1), ['seqUndoEdit']);

  await p.clearSent();
  await p.page.focus('[data-testid="step-field-delay_ms"]');
  await p.page.keyboard.press('Control+z');
  assert.deepEqual(await actions(), []);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('recording starts with its options, shows while it runs and stops without appending', async () => {
  const p = await openPage(env.context);
  await openSmall(p, { config: { ...state().config, seqRecordHotkey: 121 } });
  assert.match(await p.page.textContent('[data-testid="record-bar"]'), /Hotkey\s*F10/);
  await p.page.click('[data-testid="record-cap_move"]');
  await p.page.click('[data-testid="record-cap_keys"]');
  await p.page.fill('[data-testid="record-min-delay"]', '25');
  await p.page.click('[data-testid="record-start"]');
  assert.deepEqual(await p.last('seqRecordStart'), {
    action: 'seqRecordStart', id: 's1', cap_move: 'true', cap_click: 'true', cap_keys: 'false', cap_delays: 'true', min_delay_ms: '25',
  });
  await p.state(state({ seqs: [sequence('s1', 'Farm', { actions: steps3() }), sequence('s2', 'Other')], config: { ...state().config, seqRecording: true, seqRecordHotkey: 121 } }));
  assert.match(await p.page.textContent('[data-testid="record-bar"]'), /Recording into Farm/);
  await p.page.click('[data-testid="record-stop"]');
  assert.deepEqual(await p.last('seqRecordStop'), { action: 'seqRecordStop', append: 'false' });
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('sequences go to and come from files', async () => {
  const p = await openPage(env.context);
  await openSmall(p);
  await p.page.click('[data-testid="seq-export"]');
  assert.deepEqual(await p.last('seqExport'), { action: 'seqExport', id: 's1' });
  await p.page.click('[data-testid="seq-export-all"]');
  assert.deepEqual(await p.last('seqExportAll'), { action: 'seqExportAll' });
  await p.page.click('[data-testid="seq-import"]');
  assert.deepEqual(await p.last('seqImportAll'), { action: 'seqImportAll' });
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('the editor fits every window, keeps an edited field while state arrives and shows data as text', async () => {
  for (const [width, height] of [[800, 500], [1920, 1080]]) {
    const p = await openPage(env.context, { width, height });
    await openRich(p);
    for (const type of [14, 15, 22, 51]) {
      await p.page.click(`[data-testid="step-${RICH.actions.findIndex((s) => s.type === type)}"] .desc`);
      assert.deepEqual(await layoutFaults(p.page), [], `${width}x${height} type ${type}`);
    }
    await p.close();
  }
  const p = await openPage(env.context);
  const hostile = `<img src=x onerror="window.__pwned=1"><b>b</b>`;
  const seqs = clone(program.seqs);
  const idx = RICH.actions.findIndex((s) => s.type === 18);
  seqs[0].actions[idx].wh_url = hostile;
  seqs[0].actions[idx].label = hostile;
  seqs[1].name = hostile;
  await p.page.evaluate(() => (window.__pwned = 0));
  await openRich(p, seqs);
  await p.page.click(`[data-testid="step-${idx}"] .desc`);
  assert.equal(await p.page.inputValue('[data-testid="step-field-wh_url"]'), hostile);
  assert.equal(await p.page.locator('main img, main b').count(), 0);
  // Typing is not undone by the state messages that keep arriving.
  await p.page.fill('[data-testid="step-field-wh_url"]', 'https://half');
  await p.state({ ...richState(), seqs, toasts: [] });
  assert.equal(await p.page.inputValue('[data-testid="step-field-wh_url"]'), 'https://half');
  assert.equal(await p.page.evaluate(() => window.__pwned), 0);
  assert.deepEqual(p.errors, []);
  await p.close();
});
