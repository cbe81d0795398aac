// Page tests of what a new user still tripped over: toasts that hid the controls and never left,
// a new step's editor below the fold, numbers read as something else than what was typed, and the
// smaller things (the emergency key named, tooltips over lists, the displays' places, statistics,
// a recording note, Ctrl+A).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { WINDOW_SIZES as SIZES, pagesForTests } from './harness.mjs';
import { sampleState, sequence, state, step } from './fixture.mjs';

const fresh = pagesForTests();

/** Every control of the content in view whose middle is covered by something else. */
function coveredControls(page) {
  return page.evaluate(() => {
    const out = [];
    const main = document.querySelector('main').getBoundingClientRect();
    for (const el of document.querySelectorAll('main :is(button, input, textarea, [role="option"], [role="combobox"])')) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      if (x < main.left || x > main.right || y < main.top || y > main.bottom) continue;
      const top = document.elementFromPoint(x, y);
      // The window's resize edges lie over the content's outermost pixels by design.
      if (top && !el.contains(top) && !top.contains(el) && !top.closest('[data-testid^="resize-"]')) {
        const name = el.getAttribute('data-testid') || el.getAttribute('aria-label') || el.textContent.trim().slice(0, 20);
        out.push(`${name} under ${top.closest('[data-toast], [data-testid]')?.outerHTML.slice(0, 60) ?? top.tagName}`);
      }
    }
    return out;
  });
}

const toast = (msg, type) => ({ msg, type, alpha: 1 });
const TOASTS = [
  toast('EMERGENCY STOP ACTIVATED!', 'error'),
  toast('Could not import: the file holds no sequences', 'error'),
  toast('Output added', 'success'),
];

test('toasts leave every control of the content in sight, at every window size', async () => {
  for (const size of SIZES) {
    const p = await fresh(size);
    await p.state({ ...sampleState(), toasts: TOASTS });
    await p.page.click('[data-testid="nav-Sequences"]');
    await p.page.click('[data-testid="seq-row-a1"]');
    await p.page.click('[data-testid="step-2"]');
    for (const where of ['start', 'end']) {
      await p.page.evaluate((w) => document.querySelector('[data-testid="step-add"]').scrollIntoView({ block: w }), where);
      await p.page.waitForTimeout(50);
      assert.ok((await p.page.locator('[data-testid="toasts"] .toast').count()) >= 1, `${size.width}: no toast shown`);
      assert.deepEqual(await coveredControls(p.page), [], `${size.width}x${size.height}, scrolled to the ${where}`);
    }
    await p.close();
  }
});

test('a toast goes by itself once it has been read, an error after a success, never while pointed at', async () => {
  const p = await fresh({ width: 1000, height: 620, clock: true });
  await p.state({ ...sampleState(), toasts: TOASTS });
  await p.page.mouse.move(600, 300);
  const shown = () => p.page.locator('[data-testid="toasts"] .msg').allTextContents();
  assert.equal((await shown()).length, 3);
  await p.page.clock.runFor(5000);
  assert.deepEqual(await shown(), ['EMERGENCY STOP ACTIVATED!', 'Could not import: the file holds no sequences']);
  // The pointer resting on the toasts holds them as long as it stays.
  await p.page.hover('[data-testid="toasts"] .toast.error');
  await p.page.clock.runFor(60000);
  assert.equal((await shown()).length, 2);
  await p.page.mouse.move(600, 300);
  await p.page.clock.runFor(16000);
  assert.deepEqual(await shown(), []);
  await p.close();
});

test('toasts that find no room wait, counted, and their time starts when they are shown', async () => {
  const p = await fresh({ width: 800, height: 500, clock: true });
  await p.state({ ...sampleState(), toasts: TOASTS });
  await p.page.mouse.move(600, 300);
  const inSight = () => p.page.locator('[data-testid="toasts"] .toast:not([data-away]) .msg').allTextContents();
  assert.deepEqual(await inSight(), ['Output added']);
  assert.equal(await p.page.textContent('[data-testid="toasts-waiting"]'), '2 more');
  // Once the success has gone the errors come into sight, with their whole time before them.
  await p.page.clock.runFor(5000);
  const next = await inSight();
  assert.ok(next.length >= 1 && next.every((m) => m !== 'Output added'), next.join(', '));
  await p.page.clock.runFor(10000);
  assert.ok((await p.page.locator('[data-testid="toasts"] .msg').count()) >= 1, 'an error shown for 10 s is still there');
  await p.close();
});

// What a start-up with damaged files says: long texts, several at once, in the smallest window.
const START_TOASTS = [
  toast('The profile "Second" in config.json could not be read and was left out; the other profiles are kept', 'error'),
  toast('config.json could not be read; it is kept as config.json.unreadable-20261217-143216 in the data folder', 'error'),
  toast('sequences.json could not be read; it is kept as sequences.json.unreadable-20261217-143216 in the data folder', 'error'),
];

/** The toasts in sight, the count of those waiting, and what of them lies outside their room. */
function toastLayout(page) {
  return page.evaluate(() => {
    const room = document.querySelector('[data-testid="toasts"]').getBoundingClientRect();
    const outside = (r) => r.top < room.top - 0.5 || r.bottom > room.bottom + 0.5;
    const shown = [...document.querySelectorAll('[data-testid="toasts"] .toast:not([data-away])')];
    const cut = [];
    for (const el of shown) {
      const msg = el.querySelector('.msg').textContent;
      if (outside(el.getBoundingClientRect())) cut.push(`${msg.slice(0, 30)}: the toast`);
      if (outside(el.querySelector('.x').getBoundingClientRect())) cut.push(`${msg.slice(0, 30)}: its close button`);
    }
    const chip = document.querySelector('[data-testid="toasts-waiting"]');
    if (chip && outside(chip.getBoundingClientRect())) cut.push('the count of those waiting');
    return {
      shown: shown.map((el) => el.querySelector('.msg').textContent),
      waiting: document.querySelectorAll('[data-testid="toasts"] .toast[data-away]').length,
      count: chip?.textContent.trim() ?? '',
      cut,
    };
  });
}

test('the newest toast shows its first words and its close button, and those waiting are counted', async () => {
  for (const size of SIZES) {
    const p = await fresh(size);
    await p.state({ ...sampleState(), toasts: START_TOASTS });
    await p.page.waitForTimeout(200); // the toasts' entrance has moved them until it ends
    const seen = await toastLayout(p.page);
    const where = `${size.width}x${size.height}`;
    assert.deepEqual(seen.cut, [], where);
    assert.equal(seen.shown.at(-1), START_TOASTS.at(-1).msg, where);
    assert.equal(seen.shown.length + seen.waiting, START_TOASTS.length, where);
    assert.equal(seen.count, seen.waiting > 0 ? `${seen.waiting} more` : '', where);
    await p.close();
  }
});

/** Where the selected step's row and its editor stand against the content's view. */
function editorPlace(page, idx) {
  return page.evaluate((idx) => {
    const view = document.querySelector('main').getBoundingClientRect();
    const row = document.querySelector(`[data-testid="step-${idx}"]`).getBoundingClientRect();
    const editor = document.querySelector('[data-testid="step-editor"]');
    const head = editor.querySelector('header').getBoundingClientRect();
    const field = editor.querySelector('.fields > *').getBoundingClientRect();
    const inView = (r) => r.top >= view.top - 1 && r.bottom <= view.bottom + 1;
    return { row: inView(row), header: inView(head), firstField: inView(field) };
  }, idx);
}

test('the editor of a new or selected step comes into view with its row', async () => {
  const many = Array.from({ length: 9 }, (_, i) => step(0, `Wait ${i} ms`, 'T', { delay_ms: i }));
  const added = [...many, step(2, 'Left click', 'C')];
  const all = { row: true, header: true, firstField: true };
  for (const size of SIZES.slice(0, 2)) {
    const p = await fresh(size);
    await p.state(state({ seqs: [sequence('q1', 'First macro', { actions: many })] }));
    await p.page.click('[data-testid="nav-Sequences"]');
    await p.page.click('[data-testid="seq-row-q1"]');
    await p.page.click('[data-testid="step-add"]');
    await p.page.click('[data-testid="type-MouseLeftClick"]');
    await p.state(state({ seqs: [sequence('q1', 'First macro', { actions: added })] }));
    await p.page.waitForTimeout(100);
    assert.deepEqual(await editorPlace(p.page, 9), all, `${size.width}x${size.height}: a new step`);

    // A step chosen in the list, with the content scrolled back to the top.
    await p.page.evaluate(() => document.querySelector('main').scrollTo(0, 0));
    await p.page.keyboard.press('Escape');
    await p.page.evaluate(() => document.querySelector('[data-testid="step-7"]').scrollIntoView({ block: 'nearest' }));
    await p.page.click('[data-testid="step-7"] .desc');
    await p.page.waitForTimeout(100);
    assert.deepEqual(await editorPlace(p.page, 7), all, `${size.width}x${size.height}: a chosen step`);
    await p.close();
  }
});

test('once set from the Dashboard, the emergency stop key stays named there', async () => {
  const p = await fresh();
  const config = (over) => ({ ...state().config, ...over });
  await p.state(state({ config: config({ emergencyStopKey: 0 }) }));
  assert.equal(await p.page.locator('[data-testid="dash-stop-key"]').count(), 0);
  await p.page.click('[data-testid="dash-set-stop-key"]');
  await p.deliver({ type: 'keyCaptured', vk: 123, name: 'F12' });
  await p.state(state({ config: config({ emergencyStopKey: 123 }) }));
  assert.equal(await p.page.locator('[data-testid="dash-no-stop-key"]').count(), 0);
  assert.match(await p.page.textContent('[data-testid="dash-stop-key"]'), /Emergency stop\s*F12/);
  // It changes from there too.
  await p.page.click('[data-testid="dash-stop-key-field"]');
  assert.deepEqual(await p.last('startKeyCapture'), { action: 'startKeyCapture', target: 'emergency', index: '0' });
  await p.close();
});

test('a drop-down shows no tooltip over its open list', async () => {
  const p = await fresh();
  await p.state(state());
  await p.page.click('[data-testid="nav-Settings"]');
  // The web view keeps a tooltip it began to show over the pointer as the list opens there, so a
  // drop-down has none; its name is its label's.
  const fields = p.page.locator('main [role="combobox"]');
  assert.ok((await fields.count()) > 3);
  assert.deepEqual(await fields.evaluateAll((els) => els.filter((el) => el.hasAttribute('title')).length), 0);
  assert.equal(await p.page.getAttribute('[data-testid="cfg-injection"]', 'aria-label'), 'Input method');
  await p.close();
});

test('the displays\' default places read "Automatic", and each place is chosen by name', async () => {
  const p = await fresh();
  await p.state(state({ config: { ...state().config, osdX: -1001, osdY: -1010 } }));
  await p.page.click('[data-testid="nav-Settings"]');
  await p.deliver({ type: 'seqActivityOsd', enabled: true, show_always: false, x: -1, y: -1 });
  await p.page.waitForTimeout(50);
  const shown = async (testid) => (await p.page.textContent(`[data-testid="${testid}"]`)).trim();
  assert.deepEqual(
    [await shown('cfg-osd-x'), await shown('cfg-osd-y'), await shown('seqosd-x'), await shown('seqosd-y')],
    ['Automatic (centred)', 'Automatic (top)', 'Automatic (right)', 'Automatic (bottom)'],
  );
  assert.equal(await p.page.locator('[data-testid="cfg-osd-x-px"], [data-testid="seqosd-x-px"]').count(), 0);
  await p.choose('cfg-osd-x', '-1002');
  assert.deepEqual(await p.last('setOSDPosition'), { action: 'setOSDPosition', x: '-1002', y: '-1010' });
  await p.choose('seqosd-y', 'px');
  assert.deepEqual(await p.last('setSeqActivityOsdPosition'), { action: 'setSeqActivityOsdPosition', x: '-1', y: '0' });
  // A distance in pixels shows as one, with its field.
  await p.state(state({ config: { ...state().config, osdX: 40, osdY: -7 } }));
  assert.deepEqual([await shown('cfg-osd-x'), await shown('cfg-osd-y')], ['Pixels from the left', 'Automatic (top)']);
  assert.equal(await p.page.inputValue('[data-testid="cfg-osd-x-px"]'), '40');
  await p.close();
});

test('"Nothing was recorded" stays under the sequence it was said of', async () => {
  const p = await fresh();
  const actions = [step(0, 'Wait 100 ms', 'T')];
  const seqs = (recording) => ({
    seqs: [sequence('q1', 'First', { actions }), sequence('q2', 'Second', { actions })],
    config: { ...state().config, seqRecording: recording },
  });
  await p.state(state(seqs(false)));
  await p.page.click('[data-testid="nav-Sequences"]');
  await p.page.click('[data-testid="seq-row-q1"]');
  await p.page.click('[data-testid="record-start"]');
  await p.state(state(seqs(true)));
  await p.page.click('[data-testid="record-stop"]');
  await p.state(state(seqs(false)));
  assert.equal(await p.page.locator('[data-testid="record-empty"]').count(), 1);
  await p.page.click('[data-testid="seq-row-q2"]');
  assert.equal(await p.page.locator('[data-testid="record-empty"]').count(), 0);
  await p.page.click('[data-testid="seq-row-q1"]');
  assert.equal(await p.page.locator('[data-testid="record-empty"]').count(), 1);
  await p.close();
});

test('Ctrl+A selects the text of a field, never the whole page', async () => {
  const p = await fresh();
  await p.state(sampleState());
  await p.page.click('[data-testid="nav-Sequences"]');
  await p.page.click('[data-testid="seq-row-a1"]');
  // Whether the page kept the browser from acting on the last Ctrl+A (Chromium here does not
  // select a page's text by itself; the program's web view does).
  await p.page.evaluate(() => {
    window.addEventListener('keydown', (e) => {
      if (e.ctrlKey && e.key.toLowerCase() === 'a') window.__ctrlA = e.defaultPrevented ? 'kept' : 'passed';
    });
  });
  const ctrlA = async (selector) => {
    await p.page.click(selector);
    await p.page.keyboard.press('Control+a');
    return p.page.evaluate(() => window.__ctrlA);
  };
  assert.equal(await ctrlA('[data-testid="step-0"] .desc'), 'kept');
  assert.equal(await ctrlA('h1'), 'kept');
  assert.equal(await ctrlA('[data-testid="seq-new-name"]'), 'passed');
  // A field still selects its own text.
  await p.page.keyboard.type('Morning run');
  await p.page.keyboard.press('Control+a');
  await p.page.keyboard.type('Evening');
  assert.equal(await p.page.inputValue('[data-testid="seq-new-name"]'), 'Evening');
  await p.close();
});

/** Types into a field and commits it with Enter. */
async function typeInto(p, testid, text) {
  const field = `[data-testid="${testid}"]`;
  await p.page.fill(field, text);
  await p.page.press(field, 'Enter');
  return p.page.inputValue(field);
}

test('a whole-number field sends the number it shows, or nothing, and says what it kept', async () => {
  const p = await fresh();
  const seqs = [sequence('q1', 'First macro', { actions: [step(0, 'Wait 100 ms', 'T', { delay_ms: 100 })] })];
  await p.state(state({ seqs }));
  await p.page.click('[data-testid="nav-Sequences"]');
  await p.page.click('[data-testid="seq-row-q1"]');
  await p.page.click('[data-testid="step-0"] .desc');
  const note = () => p.page.locator('[data-testid="step-editor"] .note.kept').first().textContent();
  // The program reads the leading digits of a text: "1e9" was stored as a wait of 1 ms.
  for (const [typed, sent] of [
    ['1e9', '1000000000'],
    ['1.5e3', '1500'],
  ]) {
    assert.equal(await typeInto(p, 'step-field-delay_ms', typed), sent, typed);
    assert.equal((await p.last('seqEditAction')).delay_ms, sent, typed);
    assert.equal(await note(), `Kept as ${sent}.`);
  }
  await p.state(state({ seqs: [sequence('q1', 'First macro', { actions: [step(0, 'Wait 1500 ms', 'T', { delay_ms: 1500 })] })] }));
  await p.clearSent();
  assert.equal(await typeInto(p, 'step-field-delay_ms', '2.5'), '1500');
  assert.match(await note(), /^Not a whole number: 1500 is kept\.$/);
  assert.deepEqual((await p.sent()).filter((c) => c.action === 'seqEditAction'), [], 'nothing is sent');
  await p.close();
});

test("an output's and a setting's numbers are kept within the program's own bounds", async () => {
  const p = await fresh();
  await p.state(state());
  await p.page.click('[data-testid="nav-Outputs"]');
  await p.page.click('[data-testid="output-0-expand"]');
  const card = '[data-testid="output-0"]';
  // The reader keeps the offset within 200 ms of the others, whatever the command lets through.
  assert.equal(await typeInto(p, 'output-0-offset', '500'), '200');
  assert.deepEqual(await p.last('setOutputOffsetMs'), { action: 'setOutputOffsetMs', index: '0', value: '200' });
  assert.match(await p.page.textContent(card), /Kept as 200: this field takes at most 200\./);
  // A negative number would wrap round in the program's unsigned field and come back as 50.
  await p.page.click('[data-testid="output-0-tab-Humanisation"]');
  assert.equal(await typeInto(p, 'output-0-jitter', '-5'), '0');
  assert.equal((await p.last('setOutputJitter')).value, '0');
  assert.equal(await typeInto(p, 'output-0-drift', '80'), '50');
  assert.equal((await p.last('setOutputDriftPercent')).value, '50');

  await p.page.click('[data-testid="nav-Settings"]');
  assert.equal(await typeInto(p, 'app-icon-opacity', '5'), '10');
  assert.deepEqual(await p.last('setIconOpacity'), { action: 'setIconOpacity', value: '0.1' });
  await p.clearSent();
  assert.equal(await typeInto(p, 'app-afk-interval', '0.5'), '60');
  assert.match(await p.page.textContent('section:has([data-testid="app-afk-interval"])'), /Not a whole number: 60 is kept/);
  assert.deepEqual((await p.sent()).filter((c) => c.action === 'setAntiAfk'), []);
  await p.close();
});
