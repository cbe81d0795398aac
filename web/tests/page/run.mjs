// Page tests: the built page in Chromium against a fake bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, openPage, layoutFaults } from './harness.mjs';
import { output, sampleState, sequence, state, step } from './fixture.mjs';
import { restTests } from './rest_tests.mjs';

let env;
before(async () => {
  env = await launch();
});
after(async () => {
  await env?.close();
});

const HOSTILE = `<img src=x onerror="window.__pwned=1">"'&amp;</script><b>bold</b>\u2028{{x}}`;

// Waits until the figures that follow a message in frames of their own (the sidebar's session time,
// the system figures) show the fixture's state with this session time.
function ownFramesShown(p, sessionTime) {
  return p.page.waitForFunction(
    (time) =>
      document.querySelector('.sys')?.textContent.includes('3.2%') &&
      document.querySelector('[data-testid="session-foot"]')?.textContent.includes(time),
    sessionTime,
  );
}

async function fresh(opts) {
  const p = await openPage(env.context, opts);
  return p;
}

test('start-up sends the six requests once, in order, as JSON text, and renders without a reply', async () => {
  const p = await fresh();
  await p.page.waitForTimeout(200);
  const sent = await p.sent();
  assert.deepEqual(
    sent.map((c) => c.action),
    ['pageReady', 'loadStats', 'getCustomFont', 'getUiPrefs', 'getTriggers', 'getSequences'],
  );
  assert.ok(sent.every((c) => !('__notText' in c)));
  assert.ok(await p.page.isVisible('[data-testid="waiting"]'));
  // Replies the page never waits for, and a type it does not know.
  await p.deliver({ type: 'fontReady', data: '' });
  await p.deliver({ type: 'somethingNew', x: 1 });
  await p.deliver('not json');
  await p.state(state());
  assert.ok(!(await p.page.isVisible('[data-testid="waiting"]')));
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('clicker and window controls send their commands', async () => {
  const p = await fresh();
  await p.state(state());
  await p.clearSent();
  await p.page.click('[data-testid="clicker-toggle"]');
  assert.deepEqual(await p.last('start'), { action: 'start' });
  await p.state(state({ running: true, cps: 12.34 }));
  assert.match(await p.page.textContent('[data-testid="clicker-toggle"]'), /Stop/);
  assert.match(await p.page.textContent('[data-testid="caption-status"]'), /Running\s*12\.3/);
  await p.page.click('[data-testid="clicker-toggle"]');
  await p.last('stop');

  await p.page.click('[data-testid="win-min"]');
  await p.page.click('[data-testid="win-max"]');
  await p.page.click('[data-testid="win-close"]');
  const actions = (await p.sent()).map((c) => c.action);
  for (const a of ['minimize', 'maximize', 'close']) assert.ok(actions.includes(a), a);
  assert.ok(!actions.includes('startDrag'), 'a window button must not start a drag');

  await p.page.mouse.move(400, 18);
  await p.page.mouse.down();
  await p.page.mouse.up();
  await p.last('startDrag');

  const edges = { l: 1, r: 2, t: 3, tl: 4, tr: 5, b: 6, bl: 7, br: 8 };
  for (const [cls, dir] of Object.entries(edges)) {
    await p.clearSent();
    const box = await p.page.locator(`[data-testid="resize-${cls}"]`).boundingBox();
    await p.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await p.page.mouse.down();
    await p.page.mouse.up();
    const sent = await p.sent();
    assert.deepEqual(sent, [{ action: 'startResize', dir: String(dir) }], cls);
  }
  await p.close();
});

test('the clicker button stops on the press and keeps a press that a state message redraws', async () => {
  const p = await fresh();
  const icon = '[data-testid="clicker-toggle"] svg';
  const actions = async () => (await p.sent()).map((c) => c.action);
  // A press on the icon, and a state message that changes what the button shows before the
  // release (the icon's shapes are swapped: a square for Stop, a triangle for Start).
  const pressThrough = async (before, during) => {
    await p.state(state({ running: before }));
    await p.clearSent();
    const box = await p.page.locator(icon).boundingBox();
    await p.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await p.page.mouse.down();
    const onPress = await actions();
    await p.state(state({ running: during }));
    await p.page.mouse.up();
    await p.page.waitForTimeout(60);
    return { onPress, all: await actions() };
  };
  // Stop goes with the press; the click that ends it starts nothing, though the button reads Start.
  const stop = await pressThrough(true, false);
  assert.deepEqual(stop.onPress, ['stop']);
  assert.deepEqual(stop.all, ['stop']);
  // Start goes with the click, as the button read when it went down.
  const start = await pressThrough(false, true);
  assert.deepEqual(start.onPress, []);
  assert.deepEqual(start.all, ['start']);
  // From the keyboard the button does what it shows.
  for (const running of [true, false]) {
    await p.state(state({ running }));
    await p.clearSent();
    await p.page.focus('[data-testid="clicker-toggle"]');
    await p.page.keyboard.press('Enter');
    await p.page.waitForTimeout(60);
    assert.deepEqual(await actions(), [running ? 'stop' : 'start']);
  }
  await p.close();
});

test('output controls send the right commands and fields', async () => {
  const p = await fresh();
  await p.state(state({ outputs: [output(0), output(1, { name: 'Jump', keyName: 'Space', vk: 32 })] }));
  await p.page.click('[data-testid="nav-Outputs"]');
  assert.deepEqual(await p.last('setLastPage'), { action: 'setLastPage', value: 'Outputs' });

  await p.page.click('[data-testid="output-add"]');
  assert.deepEqual(await p.last('addOutput'), { action: 'addOutput' });
  await p.page.click('[data-testid="output-1-dup"]');
  assert.deepEqual(await p.last('outputDuplicate'), { action: 'outputDuplicate', index: '1' });
  await p.page.click('[data-testid="output-1-del"]');
  assert.deepEqual(await p.last('deleteOutput'), { action: 'deleteOutput', index: '1' });
  await p.page.click('[data-testid="output-0-enabled"]');
  assert.deepEqual(await p.last('setOutputEnabled'), { action: 'setOutputEnabled', index: '0', value: 'false' });

  await p.page.fill('[data-testid="output-1-cps"]', '25.5');
  await p.page.press('[data-testid="output-1-cps"]', 'Enter');
  assert.deepEqual(await p.last('setOutputCPS'), { action: 'setOutputCPS', index: '1', value: '25.5' });

  await p.choose('output-0-mode', 'hold');
  assert.deepEqual(await p.last('setOutputHoldMode'), { action: 'setOutputHoldMode', index: '0', value: 'true' });

  await p.page.click('[data-testid="output-1-key"]');
  assert.deepEqual(await p.last('startKeyCapture'), { action: 'startKeyCapture', target: 'outputKey', index: '1' });
  assert.match(await p.page.textContent('[data-testid="output-1-key"]'), /Press a key/);
  await p.deliver({ type: 'keyCaptured', vk: 70, name: 'F' });
  await p.page.waitForTimeout(30);
  assert.doesNotMatch(await p.page.textContent('[data-testid="output-1-key"]'), /Press a key/);

  await p.page.click('[data-testid="output-0-activation"]');
  assert.deepEqual(await p.last('startKeyCapture'), { action: 'startKeyCapture', target: 'bind', index: '0' });
  await p.page.keyboard.press('Escape');
  assert.deepEqual(await p.last('cancelKeyCapture'), { action: 'cancelKeyCapture' });

  // A setting of a group sends its whole group of fields.
  await p.page.click('[data-testid="output-0-expand"]');
  await p.page.click('[data-testid="output-0-tab-Humanisation"]');
  await p.page.getByRole('switch', { name: 'Jitter' }).click();
  assert.deepEqual(await p.last('setOutputJitter'), { action: 'setOutputJitter', index: '0', enabled: 'true', value: '10' });
  await p.page.click('[data-testid="output-0-tab-Activation"]');
  await p.page.getByLabel('Boost rate').fill('45');
  await p.page.getByLabel('Boost rate').press('Enter');
  assert.deepEqual(await p.last('setOutputBoost'), { action: 'setOutputBoost', index: '0', key: '0', enabled: 'false', cps: '45' });
  await p.page.click('[data-testid="output-0-tab-Patterns"]');
  await p.page.getByLabel('Rates').fill('10 20, 30');
  await p.page.getByLabel('Rates').press('Enter');
  assert.deepEqual(await p.last('setOutputCPSSequence'), { action: 'setOutputCPSSequence', index: '0', enabled: 'false', cps: '[10,20,30]', delay: '[]' });
  await p.choose('output-0-scroll', 'scrollup');
  assert.deepEqual(await p.last('setOutputScrollKind'), { action: 'setOutputScrollKind', index: '0', kind: 'scrollup' });
  await p.page.getByLabel('Output name').fill('Renamed');
  await p.page.getByLabel('Output name').press('Tab');
  assert.deepEqual(await p.last('setOutputName'), { action: 'setOutputName', index: '0', value: 'Renamed' });
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('a field being edited keeps its text while state messages arrive', async () => {
  const p = await fresh();
  await p.state(state());
  await p.page.click('[data-testid="nav-Outputs"]');
  await p.page.fill('[data-testid="output-0-cps"]', '99');
  for (let i = 0; i < 5; i++) await p.state(state({ cps: i, outputs: [output(0, { cps: 12, liveCPS: i })] }));
  assert.equal(await p.page.inputValue('[data-testid="output-0-cps"]'), '99');
  assert.equal(await p.page.evaluate(() => document.activeElement?.getAttribute('data-testid')), 'output-0-cps');
  await p.page.keyboard.press('Escape');
  assert.equal(await p.page.inputValue('[data-testid="output-0-cps"]'), '12');
  await p.close();
});

test('live figures do not move the layout', async () => {
  const p = await fresh();
  await p.state(state());
  const boxes = async () =>
    p.page.evaluate(() =>
      ['clicker-toggle', 'live-cps', 'nav-Logs', 'caption-status', 'stat-avg', 'stat-peak', 'stat-total', 'stat-rate', 'stat-time'].map((id) => {
        const r = document.querySelector(`[data-testid="${id}"]`).getBoundingClientRect();
        return [r.x, r.y, r.width, r.height].map((v) => Math.round(v));
      }),
    );
  await p.state(state({ running: true, cps: 1, totalClicks: 5 }));
  const a = await boxes();
  await p.state(state({ running: true, cps: 1888.8, avgCPS: 1777.7, peakCPS: 1999.9, totalClicks: 123456789, successRate: 99.9, sessionTime: '12h 59m 59s', outputs: [output(0, { liveCPS: 999.9 })] }));
  const b = await boxes();
  assert.deepEqual(a, b);
  await p.close();
});

test('the sidebar shows the latest session time, a frame after the Dashboard', async () => {
  const p = await fresh();
  await p.state(state({ sessionTime: '1s' }));
  await p.state(state({ sessionTime: '2s' }));
  await p.state(state({ sessionTime: '3s' }));
  const foot = '[data-testid="session-foot"]';
  await p.page.waitForFunction((sel) => document.querySelector(sel)?.textContent.includes('3s'), foot);
  await p.page.waitForTimeout(100);
  assert.match(await p.page.textContent(foot), /^\s*3s\s*session\s*$/);
  assert.equal((await p.page.textContent('[data-testid="stat-time"]')).includes('3s'), true);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('the caption, the outputs\' rates and the system figures settle on the newest message', async () => {
  const p = await fresh();
  await p.state(state({ running: true, cps: 20, outputs: [output(0, { liveCPS: 20 })] }));
  // Each follows the content's figures in a frame of its own; a burst must still end on its last.
  for (const [cps, cpu] of [[19, 3.5], [18, 4.5], [12.5, 7.5]]) {
    await p.deliver(state({ running: true, cps, totalClicks: cps * 10, outputs: [output(0, { liveCPS: cps })], sys: { ...state().sys, cpuPct: cpu } }));
  }
  await p.page.waitForFunction(() => {
    const text = (sel) => document.querySelector(sel)?.textContent ?? '';
    return (
      /Running\s*12\.5/.test(text('[data-testid="caption-status"]')) &&
      text('.rows .live').trim() === '12.5' &&
      text('.sys').includes('7.5%')
    );
  });
  assert.equal((await p.page.textContent('[data-testid="live-cps"]')).trim(), '12.5');
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('the figures in frames of their own keep up with clicking, and a section opened anew shows them', async () => {
  const p = await fresh();
  await p.state(state({ running: true, cps: 20, outputs: [output(0, { liveCPS: 20 }), output(1, { liveCPS: 5 })] }));
  const shown = () =>
    p.page.evaluate(() => {
      const text = (sel) => document.querySelector(sel)?.textContent ?? '';
      return {
        caption: text('[data-testid="caption-status"] .cps'),
        session: text('[data-testid="session-foot"] .num'),
        rates: [...document.querySelectorAll('.rows .live')].map((el) => el.textContent),
        cpu: text('.sys dd'),
      };
    });
  const settled = async (want) => {
    await p.page.waitForFunction((w) => {
      const text = (sel) => document.querySelector(sel)?.textContent ?? '';
      const rates = [...document.querySelectorAll('.rows .live')].map((el) => el.textContent);
      return text('[data-testid="caption-status"] .cps') === w.caption && text('[data-testid="session-foot"] .num') === w.session &&
        rates.join() === w.rates.join() && text('.sys dd') === w.cpu;
    }, want);
    // No frame that was still waiting brings back an older figure.
    await p.page.waitForTimeout(300);
    assert.deepEqual(await shown(), want);
  };
  // Messages at the clicking pace, each moving every figure, as the program sends them.
  await p.page.evaluate(
    ({ first, second, sys }) =>
      new Promise((done) => {
        let i = 0;
        const timer = setInterval(() => {
          i++;
          const outputs = [{ ...first, liveCPS: 20 + i / 10 }, { ...second, liveCPS: 5 + i / 10 }];
          const msg = { type: 'state', running: true, cps: 20 + i / 10, sessionTime: `${i}s`, outputs, sys: { ...sys, cpuPct: i } };
          window.__deliver(JSON.stringify(msg));
          if (i === 12) clearInterval(timer), done();
        }, 50);
      }),
    { first: output(0), second: output(1), sys: state().sys },
  );
  await settled({ caption: '21.2', session: '12s', rates: ['21.2', '6.2'], cpu: '12.0%' });

  // An output that goes while its rate waits takes its rate along; the one left keeps its own.
  await p.deliver(state({ running: true, cps: 21.2, sessionTime: '12s', outputs: [output(0, { liveCPS: 9 }), output(1, { liveCPS: 3 })], sys: { ...state().sys, cpuPct: 12 } }));
  await p.deliver(state({ running: true, cps: 21.2, sessionTime: '12s', outputs: [output(1, { liveCPS: 4 })], sys: { ...state().sys, cpuPct: 12 } }));
  await settled({ caption: '21.2', session: '12s', rates: ['4.0'], cpu: '12.0%' });

  // Away from the Dashboard the caption and the sidebar still follow; back on it, the figures that
  // changed meanwhile are there at once.
  await p.page.click('[data-testid="nav-Outputs"]');
  await p.state(state({ running: true, cps: 7, sessionTime: '40s', outputs: [output(1, { liveCPS: 7 })], sys: { ...state().sys, cpuPct: 44 } }));
  await p.page.waitForFunction(
    () =>
      document.querySelector('[data-testid="session-foot"] .num')?.textContent === '40s' &&
      document.querySelector('[data-testid="caption-status"] .cps')?.textContent === '7.0',
  );
  await p.page.click('[data-testid="nav-Dashboard"]');
  assert.deepEqual(await shown(), { caption: '7.0', session: '40s', rates: ['7.0'], cpu: '44.0%' });
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('a figure that changes in front replaces its text and asks for no animation frame', async () => {
  const p = await fresh();
  await p.state(state({ sessionTime: '4s', outputs: [output(0)] }));
  await ownFramesShown(p, '4s');
  await p.page.evaluate(() => {
    window.__textData = 0;
    window.__frames = 0;
    new MutationObserver((records) => (window.__textData += records.length)).observe(document.body, {
      subtree: true,
      characterData: true,
    });
    const request = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => {
      window.__frames++;
      return request(callback);
    };
  });
  // The idle page's once-a-second message: the session time and the system figures move. (Messages
  // closer together, as while clicking, follow animation frames.)
  await p.page.waitForTimeout(1000);
  await p.deliver(state({ sessionTime: '5s', totalClicks: 7, outputs: [output(0)], sys: { ...state().sys, cpuPct: 9.5 } }));
  await p.page.waitForFunction(() => {
    const text = (sel) => document.querySelector(sel)?.textContent ?? '';
    return text('[data-testid="session-foot"]').includes('5s') && text('.sys').includes('9.5%');
  });
  assert.equal((await p.page.textContent('[data-testid="stat-time"]')).trim(), '5s');
  assert.equal((await p.page.textContent('[data-testid="stat-total"]')).trim(), '7');
  assert.deepEqual(await p.page.evaluate(() => [window.__textData, window.__frames]), [0, 0]);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('clicking messages show the total without making a number formatter each', async () => {
  const p = await fresh();
  await p.state(state({ running: true, cps: 20, totalClicks: 999 }));
  // toLocaleString makes a formatter on every call, which costs more than the rest of a message.
  await p.page.evaluate(() => {
    window.__formatters = 0;
    const made = Number.prototype.toLocaleString;
    Number.prototype.toLocaleString = function (...args) {
      window.__formatters++;
      return made.apply(this, args);
    };
    const Format = Intl.NumberFormat;
    Intl.NumberFormat = function (...args) {
      window.__formatters++;
      return new Format(...args);
    };
  });
  for (let total = 1000; total < 1020; total++) await p.deliver(state({ running: true, cps: 20, totalClicks: total * 1001 }));
  await p.page.waitForFunction(() => document.querySelector('[data-testid="stat-total"]')?.textContent === '1,020,019');
  assert.equal(await p.page.evaluate(() => window.__formatters), 0);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('the system figures follow a message in a frame of their own, each in a box of its own', async () => {
  const p = await fresh({ width: 1000, height: 900 });
  await p.state(state({ sessionTime: '4s' }));
  await ownFramesShown(p, '4s');
  // Which batch of changes (one per task) each figure changed in.
  await p.page.evaluate(() => {
    window.__batches = [];
    new MutationObserver((records) => {
      const parts = new Set();
      for (const r of records) {
        const el = r.target.nodeType === 1 ? r.target : r.target.parentElement;
        if (el?.closest('[data-testid="stat-time"]')) parts.add('session');
        if (el?.closest('.sys')) parts.add('sys');
      }
      window.__batches.push([...parts]);
    }).observe(document.querySelector('main.content'), { subtree: true, childList: true, characterData: true });
  });
  const sys = { ...state().sys, cpuPct: 9.5, ramUsedMB: 8192, procMemMB: 50.25 };
  await p.deliver(state({ sessionTime: '5s', sys }));
  await p.page.waitForFunction(() => document.querySelector('.sys')?.textContent.includes('9.5%'));
  const batches = await p.page.evaluate(() => window.__batches.filter((b) => b.length > 0));
  assert.deepEqual(batches, [['session'], ['sys']]);
  assert.match(await p.page.textContent('.sys'), /9\.5%.*50% of 16\.0 GB.*50\.3 MB/s);
  // A figure's box is its row's, whatever its text: the label sizes the row.
  const rows = await p.page.evaluate(() =>
    [...document.querySelectorAll('.sys dd')].map((dd) => {
      const box = dd.getBoundingClientRect();
      const label = dd.previousElementSibling.getBoundingClientRect();
      const text = (dd.firstElementChild ?? dd).getBoundingClientRect();
      return [box.height === label.height && box.top === label.top, text.top === box.top && text.height === box.height];
    }),
  );
  assert.deepEqual(rows, Array(rows.length).fill([true, true]));
  assert.deepEqual(await layoutFaults(p.page), []);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('sequence controls send the right commands and fields', async () => {
  const p = await fresh();
  const steps = [step(10, 'Press A', 'K'), step(0, 'Wait 500 ms', 'T'), step(2, 'Left click', 'C')];
  await p.state(state({ seqs: [sequence('s1', 'Farm', { actions: steps }), sequence('s2', 'Other', { enabled: false })] }));
  // The intervals the page keeps running: the countdown's may run only while there is one.
  await p.page.evaluate(() => {
    const live = (window.__liveIntervals = new Set());
    const set = window.setInterval;
    const clear = window.clearInterval;
    window.setInterval = (fn, ms, ...rest) => {
      const id = set(fn, ms, ...rest);
      live.add(id);
      return id;
    };
    window.clearInterval = (id) => {
      live.delete(id);
      clear(id);
    };
  });
  const liveIntervals = () => p.page.evaluate(() => window.__liveIntervals.size);
  await p.page.click('[data-testid="nav-Sequences"]');
  assert.equal(await liveIntervals(), 0);

  await p.page.fill('[data-testid="seq-new-name"]', 'My Macro');
  await p.page.press('[data-testid="seq-new-name"]', 'Enter');
  assert.deepEqual(await p.last('seqCreate'), { action: 'seqCreate', name: 'My Macro' });
  await p.page.click('[data-testid="seq-create"]');
  assert.deepEqual(await p.last('seqCreate'), { action: 'seqCreate' });

  await p.page.click('[data-testid="seq-row-s1"]');
  assert.deepEqual(await p.last('seqSetSelected'), { action: 'seqSetSelected', id: 's1' });
  await p.page.click('[data-testid="seq-enabled-s2"]');
  assert.deepEqual(await p.last('seqSetEnabled'), { action: 'seqSetEnabled', id: 's2', value: 'true' });
  await p.page.click('[data-testid="seq-run-s1"]');
  assert.deepEqual(await p.last('seqRun'), { action: 'seqRun', id: 's1' });

  await p.page.fill('[data-testid="seq-name"]', 'Farm 2');
  await p.page.press('[data-testid="seq-name"]', 'Enter');
  assert.deepEqual(await p.last('seqRename'), { action: 'seqRename', id: 's1', name: 'Farm 2' });
  await p.choose('seq-loop', '2');
  assert.deepEqual(await p.last('seqSetLoop'), { action: 'seqSetLoop', id: 's1', mode: '2', count: '1' });

  await p.page.click('[data-testid="step-1-dup"]');
  assert.deepEqual(await p.last('seqDuplicateAction'), { action: 'seqDuplicateAction', id: 's1', idx: '1' });
  await p.page.click('[data-testid="step-2-del"]');
  assert.deepEqual(await p.last('seqDeleteAction'), { action: 'seqDeleteAction', id: 's1', idx: '2' });
  await p.page.click('[data-testid="step-1-up"]');
  assert.deepEqual(await p.last('seqMoveAction'), { action: 'seqMoveAction', id: 's1', idx: '1', dir: '-1' });
  await p.page.click('[data-testid="step-0-down"]');
  assert.deepEqual(await p.last('seqMoveAction'), { action: 'seqMoveAction', id: 's1', idx: '0', dir: '1' });
  assert.ok(await p.page.isDisabled('[data-testid="step-0-up"]'));

  await p.page.click('[data-testid="seq-trigger"]');
  assert.deepEqual(await p.last('startKeyCapture'), { action: 'startKeyCapture', target: 'generic', index: '0' });
  await p.deliver({ type: 'keyCaptured', vk: 119, name: 'F8' });
  assert.deepEqual(await p.last('seqSetTrigger'), { action: 'seqSetTrigger', id: 's1', vk: '119', vk_name: 'F8' });

  // Running: the current step is marked, pause and stop go to the run.
  await p.state(state({ seqStep: 1, seqs: [sequence('s1', 'Farm', { actions: steps, running: true }), sequence('s2', 'Other')] }));
  assert.match(await p.page.getAttribute('[data-testid="step-1"]', 'class'), /current/);
  assert.doesNotMatch(await p.page.getAttribute('[data-testid="step-0"]', 'class'), /current/);
  await p.page.click('[data-testid="seq-pause-s1"]');
  assert.deepEqual(await p.last('seqPause'), { action: 'seqPause', id: 's1' });
  await p.page.click('[data-testid="seq-stop-s1"]');
  assert.deepEqual(await p.last('seqStop'), { action: 'seqStop', id: 's1' });
  await p.page.click('[data-testid="seq-stop-all"]');
  assert.deepEqual(await p.last('seqStopAll'), { action: 'seqStopAll' });

  // A delay step's countdown shows in the section, never as a toast.
  await p.deliver({ type: 'seqSignal', toasts: ['__delay_countdown__:3000'] });
  await p.page.waitForSelector('[data-testid="seq-countdown"]');
  assert.match(await p.page.textContent('[data-testid="seq-countdown"]'), /Waiting [23]\.\d s/);
  assert.equal(await p.page.locator('[data-testid="toasts"] > *').count(), 0);
  assert.equal(await liveIntervals(), 1);
  await p.deliver({ type: 'seqSignal', toasts: ['__delay_countdown__:250'] });
  await p.page.waitForSelector('[data-testid="seq-countdown"]', { state: 'detached' });
  await p.page.waitForFunction(() => window.__liveIntervals.size === 0);

  await p.page.click('[data-testid="seq-duplicate"]');
  assert.deepEqual(await p.last('seqDuplicate'), { action: 'seqDuplicate', id: 's1' });
  await p.page.click('[data-testid="seq-delete"]');
  assert.deepEqual(await p.last('seqDelete'), { action: 'seqDelete', id: 's1' });
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('settings and hotkeys send the right commands', async () => {
  const p = await fresh();
  await p.state(state());
  await p.page.click('[data-testid="nav-Settings"]');
  assert.match(await p.page.textContent('[data-testid="hk-toggleHotkey"]'), /F7/);
  await p.page.click('[data-testid="cfg-safety"]');
  assert.deepEqual(await p.last('setSafetyLimitEnabled'), { action: 'setSafetyLimitEnabled', enabled: 'true' });
  await p.page.fill('[data-testid="cfg-safety-max"]', '250');
  await p.page.press('[data-testid="cfg-safety-max"]', 'Enter');
  assert.deepEqual(await p.last('setSafetyLimit'), { action: 'setSafetyLimit', max: '250' });
  await p.page.click('[data-testid="cfg-ontop"]');
  assert.deepEqual(await p.last('setAlwaysOnTop'), { action: 'setAlwaysOnTop', value: 'true' });
  await p.page.click('[data-testid="cfg-osd"]');
  assert.deepEqual(await p.last('setOSD'), { action: 'setOSD', value: 'true' });
  await p.choose('cfg-injection', '1');
  assert.deepEqual(await p.last('setInjectionMethod'), { action: 'setInjectionMethod', value: '1' });

  await p.page.click('[data-testid="hk-toggleHotkey"]');
  assert.deepEqual(await p.last('startKeyCapture'), { action: 'startKeyCapture', target: 'toggle', index: '0' });
  await p.deliver({ type: 'keyCaptured', vk: 120, name: 'F9' });
  await p.page.click('[data-testid="cfg-bind"]');
  assert.deepEqual(await p.last('startKeyCapture'), { action: 'startKeyCapture', target: 'bind', index: '-1' });
  await p.page.keyboard.press('Escape');
  await p.last('cancelKeyCapture');

  await p.clearSent();
  await p.page.click('[data-testid="hk-seqPauseHotkey"]');
  assert.deepEqual(await p.last('startKeyCapture'), { action: 'startKeyCapture', target: 'generic', index: '0' });
  await p.deliver({ type: 'keyCaptured', vk: 0, name: '' }); // Esc in the program
  await p.page.waitForTimeout(50);
  assert.ok(!(await p.sent()).some((c) => c.action === 'setSeqPauseHotkey'));
  await p.page.click('[data-testid="hk-seqPauseHotkey"]');
  await p.deliver({ type: 'keyCaptured', vk: 19, name: 'Pause' });
  assert.deepEqual(await p.last('setSeqPauseHotkey'), { action: 'setSeqPauseHotkey', value: '19' });
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('a pending key capture takes every key, Enter and Space included', async () => {
  const p = await fresh();
  await p.state(sampleState());
  await p.page.click('[data-testid="nav-Settings"]');
  const field = '[data-testid="hk-toggleHotkey"]';
  const waiting = async () => /Press a key/.test(await p.page.textContent(field));
  const count = async (action) => (await p.sent()).filter((c) => c.action === action).length;

  // Enter on the focused field is the key being captured, not a press of the field.
  await p.page.click(field);
  assert.equal(await count('startKeyCapture'), 1);
  await p.page.keyboard.press('Enter');
  // Nor do the page's own keys act: Ctrl+1 would open the Dashboard, Tab move on.
  await p.page.keyboard.press('Control+1');
  await p.page.keyboard.press('Tab');
  await p.page.waitForTimeout(50);
  assert.equal(await count('cancelKeyCapture'), 0);
  assert.ok(await waiting(), 'Enter ended the capture');
  assert.equal(await p.page.locator('[data-testid="section-Settings"]').count(), 1);
  await p.deliver({ type: 'keyCaptured', vk: 13, name: 'Enter' });
  await p.page.waitForTimeout(30);
  assert.ok(!(await waiting()));

  // Space captured while held: its release, after the capture ended, does not start another.
  await p.page.click(field);
  assert.equal(await count('startKeyCapture'), 2);
  await p.page.keyboard.down('Space');
  await p.deliver({ type: 'keyCaptured', vk: 32, name: 'Space' });
  await p.page.waitForTimeout(30);
  await p.page.keyboard.up('Space');
  await p.page.waitForTimeout(50);
  assert.equal(await count('startKeyCapture'), 2, 'the release of Space started the capture again');
  assert.ok(!(await waiting()));

  // Without a capture the keys are the page's again, and Esc still ends one.
  await p.page.keyboard.press('Enter');
  assert.equal(await count('startKeyCapture'), 3);
  await p.page.keyboard.press('Escape');
  assert.equal(await count('cancelKeyCapture'), 1);
  assert.ok(!(await waiting()));
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('a setting row names its first control: the label points at it and clicking it acts', async () => {
  const p = await fresh();
  await p.state(sampleState());
  /** Every row's label and what it points at, in the section on screen. */
  const rows = () =>
    p.page.evaluate(() =>
      [...document.querySelectorAll('main .field > label.name')].map((l) => {
        const to = l.htmlFor ? document.getElementById(l.htmlFor) : null;
        return {
          text: l.textContent,
          for: l.htmlFor,
          inRow: !!to && l.parentElement.contains(to),
          name: to?.getAttribute('aria-label'),
        };
      }),
    );
  await p.page.click('[data-testid="nav-Settings"]');
  const views = { General: await rows() };
  await p.page.click('[data-testid="settings-tab-Appearance"]');
  views.Appearance = await rows();
  await p.page.click('[data-testid="nav-Outputs"]');
  await p.page.click('[data-testid="output-0-expand"]');
  for (const tab of ['Timing', 'Activation', 'Humanisation', 'Patterns', 'Limits']) {
    await p.page.click(`[data-testid="output-0-tab-${tab}"]`);
    views[tab] = await rows();
  }
  for (const [view, list] of Object.entries(views)) {
    assert.ok(list.length > 0, view);
    // A label that names something points inside its own row; only rows of plain buttons or
    // colour wells have nothing to point at.
    for (const r of list) if (r.for) assert.ok(r.inRow, `${view}: "${r.text}" points outside its row`);
    assert.ok(list.filter((r) => r.for).length >= list.length - 2, `${view}: ${JSON.stringify(list)}`);
  }
  // One spelling: the field of a row without a name of its own is called what the row says.
  const general = Object.fromEntries(views.General.map((r) => [r.text, r.name]));
  assert.equal(general['Safety limit'], 'Safety limit');
  assert.equal(general['Precise timer (TSC)'], 'Precise timer (TSC)');
  assert.equal(views.Timing.find((r) => r.text === 'Gap between multi-clicks').name, 'Gap between multi-clicks');

  await p.page.click('[data-testid="nav-Settings"]');
  await p.page.click('[data-testid="settings-tab-General"]');
  await p.clearSent();
  await p.page.click('label:has-text("Precise timer (TSC)")');
  assert.deepEqual(await p.last('setUseRdtsc'), { action: 'setUseRdtsc', value: 'true' });
  await p.page.getByRole('spinbutton', { name: 'Safety limit' }).fill('250');
  await p.page.getByRole('spinbutton', { name: 'Safety limit' }).press('Enter');
  assert.deepEqual(await p.last('setSafetyLimit'), { action: 'setSafetyLimit', max: '250' });
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('hostile text from the program is shown as text everywhere', async () => {
  const p = await fresh();
  await p.page.evaluate(() => (window.__pwned = 0));
  const s = state({
    sessionTime: HOSTILE,
    outputs: [output(0, { name: HOSTILE, keyName: HOSTILE, activationKeyName: HOSTILE, group: HOSTILE, dotColor: 'red;background:url(x)', burstKeyName: HOSTILE, boostKeyName: HOSTILE, clipSnippets: HOSTILE })],
    profiles: [{ index: 0, name: HOSTILE, outputCount: 1, sequenceCount: 1, created: HOSTILE, modified: HOSTILE, safetyEnabled: false, safetyMaxCps: 1 }],
    config: { ...state().config, targetWindowProcess: HOSTILE },
    sys: { ...state().sys, cpuBrand: HOSTILE },
    toasts: [{ msg: HOSTILE, type: 'error', alpha: 1 }, { msg: HOSTILE, type: '<b>x</b>', alpha: 1 }],
    logs: [{ ts: HOSTILE, cat: HOSTILE, msg: HOSTILE }],
    seqs: [sequence(HOSTILE, HOSTILE, { running: true, trigger_key: 65, trigger_key_name: HOSTILE, actions: [step(2, HOSTILE, HOSTILE)] })],
  });
  await p.state(s);
  for (const section of ['Dashboard', 'Outputs', 'Sequences', 'Settings', 'Logs']) {
    await p.page.click(`[data-testid="nav-${section}"]`);
    if (section === 'Sequences') await p.page.click('[role="option"]');
    if (section === 'Outputs') {
      await p.page.click('[data-testid="output-0-expand"]');
      await p.page.click('[data-testid="output-0-tab-Limits"]');
      await p.page.click('summary');
    }
    await p.page.waitForTimeout(50);
    assert.equal(await p.page.locator('main img, main b, [data-testid="toasts"] b').count(), 0, section);
    assert.ok((await p.page.textContent('main')).includes('<img src=x') || section === 'Settings', section);
  }
  assert.ok((await p.page.textContent('[data-testid="toasts"]')).includes('<b>bold</b>'));
  assert.equal(await p.page.evaluate(() => window.__pwned), 0);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('toasts stack at most five, and the log updates only when sent', async () => {
  const p = await fresh();
  const t = (msg, type = 'success') => ({ msg, type, alpha: 1 });
  await p.state(state({ toasts: [t('one'), t('two'), t('three')], logs: [{ ts: '09:05:03', cat: 'SESSION', msg: 'Macro started' }] }));
  await p.state(state({ toasts: [t('four'), t('five'), t('six', 'error')] }));
  const texts = await p.page.locator('[data-testid="toasts"] .msg').allTextContents();
  assert.deepEqual(texts, ['two', 'three', 'four', 'five', 'six']);
  await p.page.click('[data-testid="nav-Logs"]');
  assert.match(await p.page.textContent('[data-testid="log-list"]'), /Macro started/);
  // Clear and Save ask the program; the list changes only when it sends the new log.
  await p.clearSent();
  await p.page.click('[data-testid="logs-clear"]');
  await p.page.click('[data-testid="logs-save"]');
  assert.deepEqual((await p.sent()).map((c) => c.action), ['clearLogs', 'downloadLogs']);
  assert.match(await p.page.textContent('[data-testid="log-list"]'), /Macro started/);
  await p.state(state({ logs: [] }));
  assert.match(await p.page.textContent('[data-testid="log-list"]'), /empty/);
  await p.close();
});

test('the start page comes from the profile and the keyboard reaches every section', async () => {
  const p = await fresh();
  await p.state(state({ config: { ...state().config, restoreLastPage: true, initialPage: 2 } }));
  assert.ok(await p.page.isVisible('[data-testid="section-Sequences"]'));
  await p.page.keyboard.press('Control+5');
  assert.ok(await p.page.isVisible('[data-testid="section-Logs"]'));
  await p.page.keyboard.press('Control+2');
  assert.ok(await p.page.isVisible('[data-testid="section-Outputs"]'));
  // Tab reaches the caption buttons and the sections with a visible focus ring.
  await p.page.focus('[data-testid="nav-Dashboard"]');
  await p.page.keyboard.press('Enter');
  assert.ok(await p.page.isVisible('[data-testid="section-Dashboard"]'));
  const ring = await p.page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
  assert.notEqual(ring, 'none');
  await p.close();
});

test('the dev server shows the page against the fake program, within its policy', async () => {
  const { createServer } = await import('vite');
  const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
  const server = await createServer({ root, logLevel: 'silent', server: { host: '127.0.0.1', port: 0 } });
  await server.listen();
  const url = new URL(server.resolvedUrls.local[0]);
  // The one origin let through besides the page file: the dev server on this machine.
  const ours = (u) => u.origin === url.origin;
  await env.context.route(ours, (route) => route.continue());
  const page = await env.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  try {
    await page.goto(url.href);
    await page.waitForFunction(() => /Running\s*31\.8/.test(document.querySelector('[data-testid="caption-status"]')?.textContent ?? ''));
    const sent = await page.evaluate(() => window.__sent.map((c) => c.action));
    assert.equal(sent[0], 'pageReady');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
    await env.context.unroute(ours);
    await server.close();
  }
});

test('two changes to one settings group before the next state message both reach the program', async () => {
  const p = await fresh();
  await p.state(state());
  await p.page.click('[data-testid="nav-Outputs"]');
  await p.page.click('[data-testid="output-0-expand"]');
  await p.page.click('[data-testid="output-0-tab-Activation"]');
  await p.page.getByRole('switch', { name: 'Burst' }).click();
  assert.deepEqual(await p.last('setOutputBurst'), { action: 'setOutputBurst', index: '0', enabled: 'true', count: '5', cps: '20' });
  assert.equal(await p.page.getByRole('switch', { name: 'Burst' }).getAttribute('aria-checked'), 'true');
  // No state message in between: the second change must not undo the first.
  await p.page.getByLabel('Burst clicks').fill('8');
  await p.page.getByLabel('Burst clicks').press('Enter');
  assert.deepEqual(await p.last('setOutputBurst'), { action: 'setOutputBurst', index: '0', enabled: 'true', count: '8', cps: '20' });
  await p.page.getByLabel('Burst rate').fill('40');
  await p.page.getByLabel('Burst rate').press('Tab');
  assert.deepEqual(await p.last('setOutputBurst'), { action: 'setOutputBurst', index: '0', enabled: 'true', count: '8', cps: '40' });

  // A state message sent before the program read those changes does not take them back.
  await p.state(state());
  assert.equal(await p.page.getByRole('switch', { name: 'Burst' }).getAttribute('aria-checked'), 'true');
  // Once the state shows them, it leads again: a change made elsewhere shows.
  await p.state(state({ outputs: [output(0, { burstEnabled: true, burstCount: 8, burstCps: 40 })] }));
  await p.state(state({ outputs: [output(0, { burstEnabled: false, burstCount: 8, burstCps: 40 })] }));
  assert.equal(await p.page.getByRole('switch', { name: 'Burst' }).getAttribute('aria-checked'), 'false');
  // Fields that share a row carry their own visible labels.
  const row = p.page.locator('.field', { hasText: 'Burst' }).first();
  for (const caption of ['Count', 'Rate', 'Key']) assert.ok(await row.getByText(caption, { exact: true }).isVisible(), caption);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('every section fits from the smallest window up, without sideways scrolling or cut labels', async () => {
  for (const [width, height] of [[800, 500], [1000, 620], [1280, 800], [1920, 1080]]) {
    const p = await fresh({ width, height });
    await p.state({ ...sampleState(), toasts: [] });
    for (const section of ['Dashboard', 'Outputs', 'Sequences', 'Settings', 'Logs']) {
      await p.page.click(`[data-testid="nav-${section}"]`);
      if (section === 'Outputs') {
        await p.page.click('[data-testid="output-0-expand"]');
        for (const tab of ['Activation', 'Patterns']) {
          await p.page.click(`[data-testid="output-0-tab-${tab}"]`);
          assert.deepEqual(await layoutFaults(p.page), [], `${width}x${height} ${section} ${tab}`);
        }
      }
      if (section === 'Sequences') await p.page.click('[data-testid="seq-row-a1"]');
      assert.deepEqual(await layoutFaults(p.page), [], `${width}x${height} ${section}`);
    }
    // Lines stay readable on a wide screen.
    const wide = await p.page.evaluate(() => document.querySelector('main > *').getBoundingClientRect().width);
    assert.ok(wide <= 1400, `${width}: content is ${wide} px wide`);
    await p.close();
  }
});

test('choices open in the page, not in a native popup, and work from the keyboard', async () => {
  const p = await fresh();
  await p.state(state({ seqs: [sequence('s1', 'Farm')] }));
  await p.page.click('[data-testid="nav-Sequences"]');
  await p.page.click('[data-testid="seq-row-s1"]');
  for (const section of ['Dashboard', 'Outputs', 'Sequences', 'Settings', 'Logs']) {
    await p.page.click(`[data-testid="nav-${section}"]`);
    assert.equal(await p.page.locator('select').count(), 0, section);
  }
  await p.page.click('[data-testid="nav-Sequences"]');
  await p.page.focus('[data-testid="seq-loop"]');
  await p.page.keyboard.press('ArrowDown');
  assert.ok(await p.page.isVisible('[data-testid="seq-loop-menu"]'));
  await p.page.keyboard.press('Escape');
  assert.ok(!(await p.page.isVisible('[data-testid="seq-loop-menu"]')));
  assert.equal(await p.page.evaluate(() => document.activeElement?.getAttribute('data-testid')), 'seq-loop');
  await p.clearSent();
  await p.page.keyboard.press('Enter');
  await p.page.keyboard.press('ArrowDown');
  await p.page.keyboard.press('ArrowDown');
  await p.page.keyboard.press('Enter');
  assert.deepEqual(await p.last('seqSetLoop'), { action: 'seqSetLoop', id: 's1', mode: '2', count: '1' });
  // Picking the value it already has sends nothing; a click outside closes.
  await p.clearSent();
  await p.choose('seq-loop', '0');
  await p.page.click('[data-testid="seq-loop"]');
  await p.page.click('h1');
  assert.ok(!(await p.page.isVisible('[data-testid="seq-loop-menu"]')));
  assert.deepEqual(await p.sent(), []);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('text on accent buttons reads at 4.5:1, with the default and with a custom accent', async () => {
  const ratio = (p) =>
    p.page.evaluate(() => {
      const b = getComputedStyle(document.querySelector('[data-testid="output-add"]'));
      const lum = (css) => {
        const [r, g, b2] = css.match(/\d+(\.\d+)?/g).slice(0, 3).map((v) => Number(v) / 255);
        const lin = (v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
        return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b2);
      };
      const [hi, lo] = [lum(b.color), lum(b.backgroundColor)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    });
  const p = await fresh();
  // Colours are read as they end, not halfway through a transition.
  await p.page.emulateMedia({ reducedMotion: 'reduce' });
  await p.state(state());
  await p.page.click('[data-testid="nav-Outputs"]');
  for (const [r, g, b] of [[0.3, 0.6, 1], [0.1, 0.15, 0.45], [1, 0.85, 0.2], [0.6, 0.2, 0.9]]) {
    await p.state(state({ config: { ...state().config, useCustomAccent: true, customAccentR: r, customAccentG: g, customAccentB: b } }));
    const c = await ratio(p);
    assert.ok(c >= 4.5, `accent ${r},${g},${b}: ${c.toFixed(2)}:1`);
  }
  await p.close();
});

test('every control is live; the pick keys are set like the other sequence keys', async () => {
  const p = await fresh();
  await p.state(state());
  await p.page.click('[data-testid="nav-Logs"]');
  for (const id of ['logs-clear', 'logs-save']) assert.ok(!(await p.page.isDisabled(`[data-testid="${id}"]`)), id);
  assert.equal(await p.page.locator('[data-testid="logs-why"]').count(), 0);
  await p.page.click('[data-testid="nav-Settings"]');
  for (const id of ['hk-seqPauseHotkey', 'hk-seqRecordHotkey', 'cfg-osd', 'hk-colorPickPosHotkey', 'hk-colorPickColorHotkey']) {
    assert.ok(!(await p.page.isDisabled(`[data-testid="${id}"]`)), id);
  }
  assert.doesNotMatch(await p.page.locator('section', { hasText: 'Hotkeys' }).textContent(), /not available/);
  for (const [id, action] of [['hk-colorPickPosHotkey', 'setColorPickPosHotkey'], ['hk-colorPickColorHotkey', 'setColorPickColorHotkey']]) {
    await p.page.click(`[data-testid="${id}"]`);
    assert.deepEqual(await p.last('startKeyCapture'), { action: 'startKeyCapture', target: 'generic', index: '0' });
    await p.deliver({ type: 'keyCaptured', vk: 119, name: 'F8' });
    assert.deepEqual(await p.last(action), { action, value: '119' });
  }
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('a first start leads to adding an output, and armed reads differently from clicking', async () => {
  const p = await fresh();
  await p.state(state({ outputs: [], running: true }));
  assert.ok(await p.page.isVisible('[data-testid="dash-empty"]'));
  assert.match(await p.page.textContent('[data-testid="clicker-hint"]'), /add an output/);
  assert.match(await p.page.textContent('[data-testid="caption-status"]'), /Armed/);
  await p.clearSent();
  await p.page.click('[data-testid="dash-add-output"]');
  assert.deepEqual((await p.sent()).map((c) => c.action), ['addOutput', 'setLastPage']);
  assert.ok(await p.page.isVisible('[data-testid="section-Outputs"]'));

  // An output whose key is "Global" while no global key is set never clicks, and says so.
  const cases = [
    { activationKey: 0, bindVk: 0, warned: true },
    { activationKey: 0, bindVk: 117, warned: false },
    { activationKey: 69, bindVk: 0, warned: false },
  ];
  for (const c of cases) {
    await p.state(state({ outputs: [output(0, { activationKey: c.activationKey })], config: { ...state().config, bindVk: c.bindVk } }));
    assert.equal(await p.page.isVisible('[data-testid="output-0-no-activation"]'), c.warned, JSON.stringify(c));
  }

  const status = async (s) => {
    await p.state(state(s));
    return p.page.getAttribute('[data-testid="caption-status"]', 'data-state');
  };
  assert.equal(await status({ running: false }), 'stopped');
  assert.equal(await status({ running: true, cps: 0 }), 'armed');
  assert.equal(await status({ running: true, cps: 0, outputs: [output(0, { liveCPS: 4 })] }), 'running');
  assert.equal(await status({ running: true, cps: 9.5 }), 'running');
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('the caption offers restore while the window fills the screen', async () => {
  // The label follows the window's size, which a loaded machine may report a moment late.
  const label = (p, text) => p.page.waitForSelector(`[data-testid="win-max"][aria-label="${text}"]`, { timeout: 5000 });
  const p = await fresh({ width: 1000, height: 620 });
  await label(p, 'Maximise');
  await p.close();
  const q = await fresh({ width: 1920, height: 1080 });
  await label(q, 'Restore');
  await q.page.click('[data-testid="win-max"]');
  assert.deepEqual(await q.last('maximize'), { action: 'maximize' });
  await q.close();
});

restTests(() => env);
// The step editor's tests live beside these, in their own file.
import './seq_editor.mjs';
import './flows.mjs';
import './rough_edges.mjs';
import './control_words.mjs';
