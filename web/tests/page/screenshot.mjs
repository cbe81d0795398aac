// Writes docs/page.png (and docs/page-*.png for each built section) from the
// built page with a realistic state message.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, openPage } from './harness.mjs';
import { output, sequence, state, step } from './fixture.mjs';

const docs = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'docs');
mkdirSync(docs, { recursive: true });

const s = state({
  running: true, cps: 31.8, avgCPS: 30.9, peakCPS: 42.4, totalClicks: 18342, successRate: 99.8,
  sessionTime: '1h 2m 5s', seqStep: 2,
  outputs: [
    output(0, { liveCPS: 19.9, cps: 20, keyName: 'Left Mouse', activationKeyName: 'F6', activationKey: 117, name: 'Primary click', clicks: 9120 }),
    output(1, { liveCPS: 11.9, cps: 12, keyName: 'E', vk: 69, name: 'Interact', holdMode: true, activationKeyName: 'Mouse4', dotColor: '#3FB950', group: 'Farm' }),
    output(2, { enabled: false, name: 'Scroll down', keyName: 'Scroll Down', scrollKind: 3, cps: 8, dotColor: '#D29922' }),
  ],
  profiles: [{ index: 0, name: 'Default', outputCount: 3, sequenceCount: 3, created: '', modified: '', safetyEnabled: true, safetyMaxCps: 100 }],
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

const env = await launch();
try {
  const p = await openPage(env.context);
  await p.state(s);
  await p.page.click('[data-testid="nav-Sequences"]');
  await p.page.click('[data-testid="seq-row-a1"]');
  await p.page.mouse.move(640, 790);
  await p.page.screenshot({ path: join(docs, 'page-sequences.png') });
  await p.page.click('[data-testid="nav-Outputs"]');
  await p.page.click('[data-testid="output-0-expand"]');
  await p.page.mouse.move(640, 790);
  await p.page.screenshot({ path: join(docs, 'page-outputs.png') });
  for (const section of ['Settings', 'Logs', 'Dashboard']) {
    await p.page.click(`[data-testid="nav-${section}"]`);
    await p.page.mouse.move(640, 790);
    await p.page.screenshot({ path: join(docs, `page-${section.toLowerCase()}.png`) });
  }
  await p.page.screenshot({ path: join(docs, 'page.png') });
  await p.close();
} finally {
  await env.close();
}
