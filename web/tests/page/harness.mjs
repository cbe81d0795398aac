// Drives the built page in Debian's Chromium with a fake window.chrome.webview
// that records every command and lets a test deliver program messages.
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { installFakeBridge } from './fake_bridge.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const pageFile = join(here, '..', '..', 'dist', 'index.html');
const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';

export async function launch() {
  if (!existsSync(pageFile)) throw new Error(`build the page first: ${pageFile} is missing`);
  if (!existsSync(chromiumPath)) throw new Error(`${chromiumPath} is missing (apt-get install chromium)`);
  const profile = mkdtempSync(join(tmpdir(), 'tavrin-page-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    viewport: { width: 1280, height: 800 },
    deviceScaleFactor: 1,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  // Nothing may leave the machine: the page is one file.
  await context.route(/^(?!file:|data:)/, (route) => route.abort());
  await context.addInitScript(installFakeBridge);
  // The desktop the window sits on (headless, the screen is the viewport): a window this size
  // is maximised.
  await context.addInitScript(() => {
    for (const [key, value] of Object.entries({ width: 1920, height: 1080, availWidth: 1920, availHeight: 1080 })) {
      Object.defineProperty(window.screen, key, { get: () => value });
    }
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * A fresh page on the built file with the fake bridge in place. With `clock`, the page's timers
 * run on a clock the test moves (page.clock.runFor).
 */
export async function openPage(context, { width = 1280, height = 800, clock = false } = {}) {
  const page = await context.newPage();
  await page.setViewportSize({ width, height });
  if (clock) await page.clock.install();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  await page.goto(pathToFileURL(pageFile).href);
  await page.waitForSelector('[data-testid="nav-Dashboard"]');
  return {
    page,
    errors,
    close: () => page.close(),
    sent: () => page.evaluate(() => window.__sent),
    clearSent: () => page.evaluate(() => (window.__sent.length = 0)),
    deliver: (msg) => page.evaluate((m) => window.__deliver(m), msg),
    /** Picks a value of one of the page's own select menus with the mouse. */
    async choose(testid, value) {
      await page.click(`[data-testid="${testid}"]`);
      await page.click(`[data-testid="${testid}-menu"] [data-value="${value}"]`);
    },
    /** Delivers a state message and waits until the page has painted it. */
    async state(msg) {
      await page.evaluate((m) => window.__deliver(m), msg);
      await page.waitForTimeout(60);
    },
    /** The last command sent, waiting briefly for it to arrive. */
    async last(action) {
      for (let i = 0; i < 40; i++) {
        const all = await page.evaluate(() => window.__sent);
        const hit = [...all].reverse().find((c) => c.action === action);
        if (hit) return hit;
        await page.waitForTimeout(25);
      }
      throw new Error(`no ${action} command was sent`);
    },
  };
}

/**
 * What does not fit: the page scrolling sideways, an element of the content reaching past its
 * right edge, or a clipped element whose text is cut (a label ending in "…" or hidden behind
 * its neighbour). Returns one line per fault, empty when the section fits.
 */
export function layoutFaults(page) {
  return page.evaluate(() => {
    const faults = [];
    const doc = document.documentElement;
    if (doc.scrollWidth > window.innerWidth) faults.push(`page scrolls sideways: ${doc.scrollWidth} > ${window.innerWidth}`);
    const main = document.querySelector('main');
    if (main.scrollWidth > main.clientWidth + 1) faults.push(`content scrolls sideways: ${main.scrollWidth} > ${main.clientWidth}`);
    const right = main.getBoundingClientRect().right;
    const name = (el) => el.getAttribute('data-testid') || el.getAttribute('aria-label') || `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${(el.textContent ?? '').trim().slice(0, 30)}"`;
    for (const el of main.querySelectorAll('*')) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      if (r.right > right + 1) faults.push(`${name(el)} ends at ${Math.round(r.right)}, past ${Math.round(right)}`);
      const css = getComputedStyle(el);
      const clips = css.overflowX !== 'visible' && el.scrollWidth > el.clientWidth + 1;
      if (clips && el.tagName !== 'INPUT' && el.tagName !== 'TEXTAREA' && !el.closest('[data-long]')) {
        faults.push(`${name(el)} cuts its text: ${el.scrollWidth} > ${el.clientWidth}`);
      }
    }
    return faults;
  });
}

/** The window sizes a new user tries: the smallest, a laptop's and a full-HD screen. */
export const WINDOW_SIZES = [
  { width: 800, height: 500 },
  { width: 1000, height: 620 },
  { width: 1920, height: 1080 },
];

/**
 * Chromium for the tests of one file: started before them and closed after them. Returns what opens
 * a fresh page on it (openPage's options).
 */
export function pagesForTests() {
  let env;
  before(async () => {
    env = await launch();
  });
  after(async () => {
    await env?.close();
  });
  return (opts) => openPage(env.context, opts);
}
