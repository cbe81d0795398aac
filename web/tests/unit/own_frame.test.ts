import { describe, expect, it } from 'vitest';
import { MAX_WAIT_FRAMES, OwnFrames, QUIET_WAIT_MS } from '../../src/lib/own_frame';

// A page whose timers and frames the test runs one by one. A step runs the next timer that waits
// for time, or else the requested animation frame, then what is due at once at the end of its
// task; `busy` marks a step before which the content changed.
function fakePage() {
  let frame: (() => void) | null = null;
  let timers: { callback: () => void; ms: number }[] = [];
  let changed = false;
  let busy = false;
  const ran: string[][] = [];
  const counts = { frames: 0 };
  const endOfTask = () => {
    while (timers.some((t) => t.ms === 0)) {
      const now = timers.filter((t) => t.ms === 0);
      timers = timers.filter((t) => t.ms !== 0);
      for (const t of now) t.callback();
    }
  };
  return {
    source: {
      request: (callback: () => void) => (frame = callback),
      later: (callback: () => void, ms: number) => timers.push({ callback, ms }),
      takeContentChanged: () => {
        const was = changed;
        changed = false;
        return was;
      },
      contentBusy: () => busy,
    },
    /** Messages change the content several times a second from now on (or no longer). */
    setBusy(value: boolean) {
      busy = value;
    },
    /** The content changed in the current task (a message applied, or a job), which then ends. */
    changeContent(end = true) {
      changed = true;
      if (end) endOfTask();
    },
    /** Runs the next timer or animation frame; returns the jobs that ran in it. */
    step(busy = false): string[] {
      if (busy) changed = true;
      const now: string[] = [];
      ran.push(now);
      const timer = timers.shift();
      if (timer) {
        timer.callback();
      } else if (frame) {
        counts.frames++;
        const callback = frame;
        frame = null;
        callback();
      }
      endOfTask();
      return now;
    },
    delays: () => timers.map((t) => t.ms),
    job: (name: string) => () => ran.at(-1)?.push(name),
    counts,
  };
}

describe('text outside the content in a frame of its own', () => {
  it('sets each text by a timer while the content keeps still, asking for no animation frame', () => {
    const page = fakePage();
    const frames = new OwnFrames(page.source);
    // The message that changed them also changed the content, in the same task; so does the
    // system figures' own job.
    frames.set('caption', page.job('caption 19.0'));
    frames.set('sys', () => {
      page.job('sys 3%')();
      page.changeContent(false);
    });
    frames.set('sidebar', page.job('sidebar 3s'));
    page.changeContent();
    expect(page.delays()).toEqual([QUIET_WAIT_MS]);
    const bySteps = [page.step(), page.step(), page.step(), page.step()];
    expect(bySteps).toEqual([['caption 19.0'], ['sys 3%'], ['sidebar 3s'], []]);
    expect(page.counts.frames).toBe(0);
    // With no text waiting, no timer stays armed: the idle page wakes only for its messages.
    expect(page.delays()).toEqual([]);
  });

  it('follows animation frames while messages keep changing the content, one text per quiet frame', () => {
    const page = fakePage();
    const frames = new OwnFrames(page.source);
    page.setBusy(true);
    frames.set('caption', page.job('caption 19.0'));
    frames.set('sidebar', page.job('sidebar 3s'));
    page.changeContent();
    // The first frame counts the change already made.
    const busy = [true, true, false, true, false, false];
    const byStep = busy.map((b, i) => page.step(b || i === 0));
    expect(byStep).toEqual([[], [], ['caption 19.0'], [], ['sidebar 3s'], []]);
    // No step set a text while the content changed, none set two.
    expect(byStep.filter((ran, i) => ran.length > 0 && busy[i]).length).toBe(0);
    expect(byStep.every((ran) => ran.length <= 1)).toBe(true);
    expect(page.counts.frames).toBe(5);
  });

  it('turns to animation frames when the content changes while a text waits for its timer', () => {
    const page = fakePage();
    const frames = new OwnFrames(page.source);
    frames.set('caption', page.job('caption 19.0'));
    page.changeContent();
    expect([page.step(true), page.step(false)]).toEqual([[], ['caption 19.0']]);
    expect(page.counts.frames).toBe(1);
  });

  it('sets only the newest text of each place', () => {
    const page = fakePage();
    const frames = new OwnFrames(page.source);
    let caption = '';
    for (const text of ['19.0', '20.0', '18.0']) frames.set('caption', () => (caption = text));
    page.changeContent();
    page.step(true);
    expect(caption).toBe('');
    page.step(false);
    expect(caption).toBe('18.0');
    expect(page.step(false)).toEqual([]);
  });

  it('sets every place in turn while each message sets them all again', () => {
    const page = fakePage();
    const frames = new OwnFrames(page.source);
    page.setBusy(true);
    const shown = { caption: '', live: '', session: '' };
    // A message each frame, each with new figures for the caption and the outputs' rates, and a new
    // session time once in a while; the content changes in every frame, so each text waits its
    // longest.
    for (let message = 0; message < 60; message++) {
      frames.set('caption', () => (shown.caption = `caption ${message}`));
      frames.set('live', () => (shown.live = `live ${message}`));
      if (message % 20 === 0) frames.set('session', () => (shown.session = `session ${message}`));
      page.changeContent();
      page.step(true);
    }
    // Each place was set, with a figure from the last few messages.
    expect(shown.caption).toMatch(/caption (4\d|5\d)/);
    expect(shown.live).toMatch(/live (4\d|5\d)/);
    expect(shown.session).not.toBe('');
  });

  it('gives up waiting when the content changes in every frame, and forgets a cancelled text', () => {
    const page = fakePage();
    const frames = new OwnFrames(page.source);
    let caption = '';
    let sidebar = '';
    frames.set('caption', () => (caption = '19.0'));
    frames.set('sidebar', () => (sidebar = '3s'));
    frames.cancel('sidebar');
    page.changeContent();
    let count = 0;
    while (caption === '' && count < 100) {
      page.step(true);
      count++;
    }
    expect(count).toBe(MAX_WAIT_FRAMES + 1);
    for (let i = 0; i < 20; i++) page.step(false);
    expect(sidebar).toBe('');
  });
});
