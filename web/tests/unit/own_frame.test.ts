import { describe, expect, it } from 'vitest';
import { MAX_WAIT_FRAMES, OwnFrames } from '../../src/lib/own_frame';

// A page whose frames the test runs one by one; `busy` marks the frames whose content changed
// before they were laid out.
function fakePage() {
  let next: (() => void) | null = null;
  let changed = false;
  const ran: string[][] = [];
  const page = {
    source: {
      request: (callback: () => void) => (next = callback),
      takeContentChanged: () => {
        const was = changed;
        changed = false;
        return was;
      },
    },
    /** Runs one frame; returns the jobs that ran in it. */
    frame(busy = false): string[] {
      if (busy) changed = true;
      const callback = next;
      next = null;
      const now: string[] = [];
      ran.push(now);
      callback?.();
      return now;
    },
    ran,
  };
  return page;
}

describe('text outside the content in a frame of its own', () => {
  it('waits for a frame in which the content kept still, and sets one text per frame', () => {
    const page = fakePage();
    const frames = new OwnFrames(page.source);
    const shown: string[] = [];
    const job = (name: string) => () => {
      shown.push(name);
      page.ran.at(-1)?.push(name);
    };
    frames.set('caption', job('caption 19.0'));
    frames.set('sidebar', job('sidebar 3s'));
    // The message that changed them changed the content too, in the frame that lays it out.
    const byFrame = [true, true, false, true, false, false].map((busy) => page.frame(busy));
    expect(byFrame).toEqual([[], [], ['caption 19.0'], [], ['sidebar 3s'], []]);
    // Counted over the run: no frame set a text while the content changed, none set two.
    const busy = [true, true, false, true, false, false];
    expect(byFrame.filter((ran, i) => ran.length > 0 && busy[i]).length).toBe(0);
    expect(byFrame.every((ran) => ran.length <= 1)).toBe(true);
  });

  it('sets only the newest text of each place', () => {
    const page = fakePage();
    const frames = new OwnFrames(page.source);
    let caption = '';
    for (const text of ['19.0', '20.0', '18.0']) frames.set('caption', () => (caption = text));
    page.frame(true);
    expect(caption).toBe('');
    page.frame(false);
    expect(caption).toBe('18.0');
    expect(page.frame(false)).toEqual([]);
  });

  it('gives up waiting when the content changes in every frame, and forgets a cancelled text', () => {
    const page = fakePage();
    const frames = new OwnFrames(page.source);
    let caption = '';
    let sidebar = '';
    frames.set('caption', () => (caption = '19.0'));
    frames.set('sidebar', () => (sidebar = '3s'));
    frames.cancel('sidebar');
    let count = 0;
    while (caption === '' && count < 100) {
      page.frame(true);
      count++;
    }
    expect(count).toBe(MAX_WAIT_FRAMES + 1);
    for (let i = 0; i < 20; i++) page.frame(false);
    expect(sidebar).toBe('');
  });
});
