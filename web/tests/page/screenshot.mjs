// Writes the page's pictures into docs/ from the built page with a lived-in state: every section
// at the default window size (docs/page-<section>.png, docs/page.png for the Dashboard), at the
// smallest window (-800x500) and on a full-HD screen (-1920x1080).
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, openPage } from './harness.mjs';
import { sampleState, sampleStats, sampleTriggers } from './fixture.mjs';

const docs = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'docs');
mkdirSync(docs, { recursive: true });

const SIZES = [
  { width: 1000, height: 620, suffix: '' },
  { width: 800, height: 500, suffix: '-800x500' },
  { width: 1920, height: 1080, suffix: '-1920x1080' },
];

const env = await launch();
try {
  for (const { width, height, suffix } of SIZES) {
    const p = await openPage(env.context, { width, height });
    await p.state({ ...sampleState(), toasts: [] });
    await p.deliver(sampleStats());
    await p.deliver(sampleTriggers());
    // A few seconds of live rates for the statistics' line chart.
    for (let i = 0; i < 6; i++) {
      const cps = 28 + 6 * Math.sin(i);
      await p.state({ ...sampleState(), toasts: [], cps, totalClicks: 18342 + 30 * i });
      await p.page.waitForTimeout(1000);
    }
    const shot = async (name) => {
      await p.page.mouse.move(width / 2, height - 2);
      // Past the sidebar's short colour transition.
      await p.page.waitForTimeout(250);
      await p.page.screenshot({ path: join(docs, `page-${name}${suffix}.png`) });
    };
    await p.page.click('[data-testid="nav-Sequences"]');
    await p.page.click('[data-testid="seq-row-a1"]');
    await shot('sequences');
    await p.page.click('[data-testid="nav-Outputs"]');
    await p.page.click('[data-testid="output-0-expand"]');
    await p.page.click('[data-testid="output-0-tab-Activation"]');
    await shot('outputs');
    await p.page.click('[data-testid="nav-Settings"]');
    for (const tab of ['Appearance', 'Data']) {
      await p.page.click(`[data-testid="settings-tab-${tab}"]`);
      await shot(`settings-${tab.toLowerCase()}`);
    }
    await p.page.click('[data-testid="settings-tab-General"]');
    for (const section of ['Settings', 'Logs', 'Profiles', 'Triggers', 'Statistics', 'Help', 'Dashboard']) {
      await p.page.click(`[data-testid="nav-${section}"]`);
      await shot(section.toLowerCase());
    }
    if (!suffix) await p.page.screenshot({ path: join(docs, 'page.png') });
    await p.close();
  }
} finally {
  await env.close();
}
