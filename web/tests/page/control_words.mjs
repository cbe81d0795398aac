// Page tests of controls whose words or silence misled a user: each control says what it does and
// does what it says.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { WINDOW_SIZES as SIZES, layoutFaults, pagesForTests } from './harness.mjs';
import { sampleState, sequence, state, step } from './fixture.mjs';

const fresh = pagesForTests();

async function openPatterns(p) {
  await p.page.click('[data-testid="nav-Outputs"]');
  await p.page.click('[data-testid="output-0-expand"]');
  await p.page.click('[data-testid="output-0-tab-Patterns"]');
}

test('the rate sequence keeps its rates as the clicker runs them, and names its pauses', async () => {
  const p = await fresh();
  await p.state(state());
  await openPatterns(p);
  const row = p.page.locator('.field', { hasText: 'Rate sequence' });
  const commit = async (label, typed) => {
    const field = p.page.getByLabel(label, { exact: true });
    await field.fill(typed);
    await field.press('Enter');
    const note = row.locator('.note.kept');
    return { shown: await field.inputValue(), kept: (await note.count()) > 0 ? await note.textContent() : '' };
  };
  // The clicker runs a rate of 0 as 1 a second and one past 1,000,000 as 1,000,000.
  const cases = [
    ['Rates', '-40, 10', '1, 10', '[1,10]', 'Kept as 1, 10: the lowest rate is 1.'],
    ['Rates', '1e9, 5', '1000000, 5', '[1000000,5]', 'Kept as 1000000, 5: the highest rate is 1,000,000.'],
    ['Rates', '0, 2000000', '1, 1000000', '[1,1000000]', /the lowest rate is 1; the highest rate is 1,000,000\.$/],
    ['Rates', '5, 10', '5, 10', '[5,10]', ''],
    ['Pause before each click', '-40, 10', '0, 10', '[0,10]', 'Kept as 0, 10: the shortest pause is 0 ms.'],
  ];
  for (const [label, typed, shown, sent, kept] of cases) {
    const got = await commit(label, typed);
    assert.equal(got.shown, shown, typed);
    const field = label === 'Rates' ? 'cps' : 'delay';
    assert.equal((await p.last('setOutputCPSSequence'))[field], sent, typed);
    if (kept instanceof RegExp) assert.match(got.kept, kept, typed);
    else assert.equal(got.kept, kept, typed);
  }
  // The second list is the pause added before each click, with an example under the row.
  const text = await row.textContent();
  assert.match(text, /Pause before each click/);
  assert.doesNotMatch(text, /ms each|Durations/);
  assert.match(await row.locator('.note:not(.kept)').textContent(), /Rates 5, 10 with pauses 1000, 0/);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("the panels' opacity has one floor, the table's, whatever the program reports", async () => {
  const p = await fresh();
  const panel = () => p.page.evaluate(() => document.documentElement.style.getPropertyValue('--card'));
  for (const [opacity, percent] of [
    [0, 20],
    [0.1, 20],
    [0.5, 50],
    [1, 100],
    ['x', 100],
  ]) {
    await p.state(state({ config: { ...state().config, uiOpacity: opacity } }));
    assert.match(await panel(), new RegExp(` ${percent}%, transparent\\)$`), String(opacity));
  }
  // The field takes the same floor and says so.
  await p.page.click('[data-testid="nav-Settings"]');
  await p.page.click('[data-testid="settings-tab-Appearance"]');
  await p.page.fill('[data-testid="look-ui-opacity"]', '0');
  await p.page.press('[data-testid="look-ui-opacity"]', 'Enter');
  assert.deepEqual(await p.last('setUIOpacity'), { action: 'setUIOpacity', value: '0.2' });
  await p.close();
});

test('the latency chart shows whole ticks with a unit at every window size', async () => {
  const buckets = Array.from({ length: 32 }, (_, i) => (i < 12 ? 3 + (i % 5) : i % 7 === 0 ? 1 : 0));
  const latency = {
    type: 'latencyStats', mean: 480, stddev: 120, p95: 900, p99: 1400, min: -50, max: 2600, samples: 400,
    jitterScore: 80, buckets, bucketWidthUs: 250, bucketRangeUs: 8000,
  };
  for (const size of SIZES) {
    const p = await fresh(size);
    await p.state({ ...sampleState(), toasts: [] });
    await p.deliver(latency);
    await p.page.click('[data-testid="nav-Statistics"]');
    const chart = p.page.locator('[data-testid="chart-latency"]');
    const axis = await chart.evaluate((figure) => {
      const box = figure.getBoundingClientRect();
      const spans = [...figure.querySelectorAll('.axis span')].map((el) => {
        const r = el.getBoundingClientRect();
        return { text: el.textContent, left: r.left, right: r.right, cut: el.scrollWidth > el.clientWidth + 1 };
      });
      return { left: box.left, right: box.right, spans };
    });
    const where = `${size.width}x${size.height}`;
    assert.deepEqual(axis.spans.map((s) => s.text), ['0', '1', '2', '3', '4', '5', '6', '7', 'ms'], where);
    for (const [i, s] of axis.spans.entries()) {
      assert.ok(!s.cut && s.left >= axis.left - 1 && s.right <= axis.right + 1, `${where}: "${s.text}" is cut`);
      const next = axis.spans[i + 1];
      if (next) assert.ok(s.right <= next.left, `${where}: "${s.text}" runs into "${next.text}"`);
    }
    assert.deepEqual((await layoutFaults(p.page)).filter((f) => f.includes('chart')), [], where);
    await p.close();
  }
});

test('a folder or address the desktop cannot open is shown to copy', async () => {
  const p = await fresh();
  await p.state(state());
  await p.page.click('[data-testid="nav-Help"]');
  for (const [button, what, target] of [
    ['help-logs', 'folder', '/home/user/.config/Tavrin'],
    ['help-keycodes', 'address', 'https://learn.microsoft.com/windows/win32/inputdev/virtual-key-codes'],
  ]) {
    await p.page.click(`[data-testid="${button}"]`);
    await p.deliver({ type: 'openFailed', what, target });
    const note = p.page.locator(`[data-testid="help-not-opened-${what}"]`);
    await note.waitFor();
    assert.match(await note.textContent(), new RegExp(`could not open the ${what}`));
    assert.equal(await note.locator('input').inputValue(), target);
    await p.clearSent();
    await p.page.click(`[data-testid="help-copy-${what}"]`);
    assert.deepEqual(await p.last('copyToClipboard'), { action: 'copyToClipboard', text: target });
    // Asked again, the old word goes until the program answers anew.
    await p.page.click(`[data-testid="${button}"]`);
    assert.equal(await note.count(), 0, what);
  }
  assert.deepEqual(p.errors, []);
  await p.close();
});

// A busy page gets the keys typed just before a click after the click: the web view sends its
// keys and its pointer events in two queues, and the click overtakes the keys waiting behind the
// one the page is handling. Each event keeps the time it was typed or clicked at. Here the click
// is handed over first, then the keys with their earlier times (and `after` with a later one),
// all at once, as the web view sends each as soon as the page has taken the one before.
async function clickWithKeysBehind(p, button, keys, after = '') {
  const cdp = await p.page.context().newCDPSession(p.page);
  const box = await p.page.locator(button).boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  // Times from half a second ago: the keys, the press, the release, then `after`.
  const t = Date.now() / 1000 - 0.5;
  const key = (type, k, at) =>
    cdp.send('Input.dispatchKeyEvent', {
      type, key: k, code: `Key${k.toUpperCase()}`, windowsVirtualKeyCode: k.toUpperCase().charCodeAt(0),
      ...(type === 'keyDown' ? { text: k } : {}), timestamp: at,
    });
  const sent = [
    cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y, timestamp: t }),
    cdp.send('Input.dispatchMouseEvent', { type: 'mousePressed', x, y, button: 'left', clickCount: 1, timestamp: t + 0.2 }),
    cdp.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x, y, button: 'left', clickCount: 1, timestamp: t + 0.3 }),
  ];
  for (const [i, k] of [...keys].entries()) {
    sent.push(key('keyDown', k, t + 0.01 * (i + 1)), key('keyUp', k, t + 0.01 * (i + 1) + 0.005));
  }
  for (const k of after) sent.push(key('keyDown', k, t + 0.4), key('keyUp', k, t + 0.41));
  await Promise.all(sent);
  await cdp.detach();
}

test('text typed just before a click reaches the command whole', async () => {
  const p = await fresh();
  const seqs = [sequence('a1', 'Farm', { actions: [step(13, 'Type', 'T', { text_to_type: 'hi' })] })];
  await p.state(state({ seqs }));
  const cases = [
    {
      section: 'Sequences',
      field: '[data-testid="seq-new-name"]',
      button: '[data-testid="seq-create"]',
      want: ['seqCreate', { action: 'seqCreate', name: 'Numbers' }],
    },
    {
      section: 'Profiles',
      field: '[data-testid="profile-new-name"]',
      button: '[data-testid="profile-add"]',
      want: ['addProfile', { action: 'addProfile', name: 'Numbers' }],
    },
    {
      // A field that sends its text when it is left, left for another command's button.
      section: 'Sequences',
      open: '[data-testid="seq-row-a1"]',
      field: '[data-testid="seq-name"]',
      button: '[data-testid="seq-duplicate"]',
      want: ['seqRename', { action: 'seqRename', id: 'a1', name: 'Numbers' }],
      then: 'seqDuplicate',
    },
    {
      // The step editor's text goes before the step is run.
      section: 'Sequences',
      open: '[data-testid="step-0"] .desc',
      field: '[data-testid="step-field-text"]',
      button: '[data-testid="step-test-step"]',
      want: ['seqEditAction', { text: 'Numbers' }],
      then: 'seqTestStep',
    },
  ];
  for (const c of cases) {
    await p.page.click(`[data-testid="nav-${c.section}"]`);
    if (c.open) await p.page.click(c.open);
    await p.page.fill(c.field, '');
    await p.clearSent();
    await p.page.click(c.field);
    await p.page.keyboard.type('Numb');
    await clickWithKeysBehind(p, c.button, 'ers');
    const sent = await p.last(c.want[0]);
    for (const [k, v] of Object.entries(c.want[1])) assert.equal(sent[k], v, `${c.want[0]} ${k}`);
    if (c.then) {
      await p.last(c.then);
      const order = (await p.sent()).map((s) => s.action).filter((a) => a === c.want[0] || a === c.then);
      assert.deepEqual(order, [c.want[0], c.then], `${c.want[0]} goes before ${c.then}`);
    }
  }
  // A key typed after the click is not the click's.
  await p.page.click('[data-testid="nav-Profiles"]');
  await p.clearSent();
  await p.page.click('[data-testid="profile-new-name"]');
  await p.page.keyboard.type('Numb');
  await clickWithKeysBehind(p, '[data-testid="profile-add"]', 'ers', 'x');
  assert.deepEqual(await p.last('addProfile'), { action: 'addProfile', name: 'Numbers' });
  // Typing that stopped a while ago holds no click.
  await p.page.waitForTimeout(1100);
  await p.clearSent();
  await p.page.fill('[data-testid="profile-new-name"]', 'Later');
  await p.page.click('[data-testid="profile-add"]');
  assert.deepEqual(await p.sent(), [{ action: 'addProfile', name: 'Later' }]);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('count fields name their unit in words, and a long wait says how long it is', async () => {
  const p = await fresh();
  const seqs = [sequence('q1', 'Long', { loop_mode: 1, repeat_count: 3, actions: [step(0, 'Wait', 'T', { delay_ms: 100 })] })];
  await p.state(state({ seqs }));
  await p.page.click('[data-testid="nav-Outputs"]');
  await p.page.click('[data-testid="output-0-expand"]');
  const suffixes = async () => p.page.locator('[data-testid="output-0"] .suffix').allTextContents();
  for (const [tab, row, unit] of [
    ['Activation', 'Burst', 'clicks'],
    ['Patterns', 'Rhythm', 'clicks'],
  ]) {
    await p.page.click(`[data-testid="output-0-tab-${tab}"]`);
    assert.ok(!(await suffixes()).includes('×'), tab);
    const field = p.page.locator('.field', { hasText: row }).first();
    assert.equal(await field.locator('.suffix').first().textContent(), unit, row);
  }
  await p.page.click('[data-testid="nav-Sequences"]');
  await p.page.click('[data-testid="seq-row-q1"]');
  assert.equal(await p.page.locator('[data-testid="seq-count"] + .suffix').textContent(), 'times');

  await p.page.click('[data-testid="step-0"] .desc');
  const wait = '[data-testid="step-field-delay_ms"]';
  const row = p.page.locator('[data-testid="step-editor"] .field', { hasText: 'Wait' }).first();
  for (const [typed, said] of [
    ['1000000000', 'That is 11 days 13 h 46 min.'],
    ['7200000', 'That is 2 h.'],
    ['2147483647', 'That is 24 days 20 h 31 min.'],
  ]) {
    await p.page.fill(wait, typed);
    await p.page.press(wait, 'Enter');
    // The whole number stands in the field beside its unit.
    const fits = await p.page.locator(wait).evaluate((el) => el.scrollWidth <= el.clientWidth);
    assert.ok(fits, `${typed} is cut in the field`);
    assert.equal(await row.locator('.note:not(.kept)').textContent(), said, typed);
  }
  await p.page.fill(wait, '59000');
  await p.page.press(wait, 'Enter');
  assert.equal(await row.locator('.note:not(.kept)').count(), 0, 'a short wait needs no words');
  await p.close();
});

test('"Delivered" shows the last run\'s figure, or a dash, and says what it measures', async () => {
  const p = await fresh();
  const rate = '[data-testid="stat-rate"]';
  const shown = async () => ({
    text: (await p.page.textContent(rate)).trim(),
    live: await p.page.getAttribute(rate, 'data-live'),
    title: await p.page.locator('.st-rate').getAttribute('title'),
  });
  // Nothing has clicked: the program's 0 measures nothing.
  await p.state(state({ running: false, cps: 0, successRate: 0 }));
  let now = await shown();
  assert.equal(now.text, '—');
  assert.match(now.title, /share of the last two seconds' clicks that went out on time/);
  // While clicking, the figure of the moment.
  await p.state(state({ running: true, cps: 20, successRate: 97.5 }));
  now = await shown();
  assert.deepEqual([now.text, now.live], ['97.5%', 'true']);
  // Stopped, then after the two seconds: the last run's figure stands, marked as such.
  for (const running of [true, false]) {
    await p.state(state({ running, cps: 0, successRate: 0 }));
    now = await shown();
    assert.deepEqual([now.text, now.live], ['97.5%', 'false']);
    assert.match(now.title, /last run's figure/);
  }
  // A run that clicked late reads as it is.
  await p.state(state({ running: true, cps: 10, successRate: 0 }));
  assert.equal((await shown()).text, '0.0%');
  await p.close();
});
