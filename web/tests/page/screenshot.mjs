// Writes docs/page.png (and docs/page-*.png for each built section) from the
// built page with a realistic state message.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, openPage } from './harness.mjs';
import { sampleState } from './fixture.mjs';

const docs = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'docs');
mkdirSync(docs, { recursive: true });

const s = sampleState();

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
