// Text outside the content area that follows a state message (the caption's clicks per second,
// the sidebar's session time) is set in a frame of its own.
//
// The program's web view paints without compositing, and WebKit then lays out the content area
// and the sidebar each on its own (both contain their layout), and redraws the bounds of all that
// changed in a frame. When one frame changes text in the content and also in the caption or the
// sidebar, WebKit lays out the whole window instead, which repaints the content and the sidebar
// whole: about 600 thousand pixels for a figure of a few hundred. So each such text waits for a
// frame in which nothing in the content changed, and such a frame sets one of them only.
//
// While the content keeps still, that frame is found by a timer a few frames later: the change
// already made is drawn by then (WebKit draws before it runs a script timer that is due at the
// same time). Only while the content keeps changing does the wait follow animation frames, since
// each animation frame starts WebKit's display clock, which then ticks for a third of a second
// after the last one: once a second, for the session time alone, it cost the idle page 25
// wake-ups a second in each process.

/** A frame's wait for the content to keep still is cut short after this many frames. */
export const MAX_WAIT_FRAMES = 8;
/** How long a change made while the content keeps still is given to be drawn: two frames. */
export const QUIET_WAIT_MS = 34;
/** Two changes of the content closer than this make it busy. */
export const BUSY_WITHIN_MS = 300;

export interface FrameSource {
  /** Calls back once at the start of the next frame, before it is laid out. */
  request(callback: () => void): void;
  /** Calls back once after `ms`, without asking for a frame. */
  later(callback: () => void, ms: number): void;
  /** Whether the content changed since the last call (and forgets it). */
  takeContentChanged(): boolean;
  /** Whether the content changed more than once lately (messages come several times a second). */
  contentBusy(): boolean;
}

export class OwnFrames {
  private readonly jobs = new Map<string, () => void>();
  private waited = 0;
  private requested = false;

  constructor(private readonly source: FrameSource) {}

  /**
   * Runs `apply` in a later frame of its own; a newer job of the same key replaces it and keeps its
   * place, so that jobs run in the order they began to wait: while clicking, every message sets the
   * caption's figure and the outputs' rates again, and a job sent to the back each time would never
   * run.
   */
  set(key: string, apply: () => void): void {
    this.jobs.set(key, apply);
    this.schedule();
  }

  /** Forgets the job of `key` that has not run yet (its component has gone). */
  cancel(key: string): void {
    this.jobs.delete(key);
  }

  private schedule(): void {
    if (!this.requested) this.afterQuiet();
  }

  // What the current task changed (the message that set a job, applied in one go, or the job
  // just run) is drawn before the timer runs; only a later change makes the next job wait. While
  // messages change the content several times a second (clicking), a timer's text could still
  // meet the next message's change in one frame, so then the wait follows animation frames, whose
  // first one counts the change already made.
  private afterQuiet(): void {
    this.requested = true;
    this.source.later(() => {
      if (this.source.contentBusy()) {
        this.source.request(() => this.frame());
        return;
      }
      this.source.takeContentChanged();
      this.source.later(() => this.frame(), QUIET_WAIT_MS);
    }, 0);
  }

  private frame(): void {
    this.requested = false;
    const first = this.jobs.entries().next();
    if (first.done) {
      this.waited = 0;
      return;
    }
    const busy = this.source.takeContentChanged();
    const waiting = busy && this.waited < MAX_WAIT_FRAMES;
    if (waiting) {
      this.waited++;
    } else {
      const [key, apply] = first.value;
      this.jobs.delete(key);
      this.waited = 0;
      apply();
    }
    if (this.jobs.size === 0) return;
    if (waiting) {
      this.requested = true;
      this.source.request(() => this.frame());
    } else {
      this.afterQuiet();
    }
  }
}

let clickerOn = false;

/** The clicker is on: its messages may come several times a second at any moment. */
export function noteClickerOn(on: boolean): void {
  clickerOn = on;
}

function pageSource(): FrameSource {
  let changed = false;
  let watched: Element | null = null;
  // When the content last changed, and the time before (a message's changes arrive in one batch).
  let last = -Infinity;
  let before = -Infinity;
  const note = () => {
    changed = true;
    before = last;
    last = performance.now();
  };
  const observer = typeof MutationObserver === 'undefined' ? null : new MutationObserver(note);
  return {
    request: (callback) => requestAnimationFrame(() => callback()),
    later: (callback, ms) => setTimeout(callback, ms),
    takeContentChanged: () => {
      // The content area is there for the page's whole life; until it is, nothing can change in it.
      if (!watched && observer) {
        watched = document.querySelector('main.content');
        if (watched)
          observer.observe(watched, { subtree: true, childList: true, characterData: true, attributes: true });
      }
      if (observer && observer.takeRecords().length > 0) note();
      const was = changed;
      changed = false;
      return was;
    },
    // A stalled program can leave a gap in the clicking messages, so the clicker on counts too,
    // while the window has the focus: behind other windows the program sends its state twice a
    // second, clicking or not, and an animation frame there would only keep the display clock
    // ticking.
    contentBusy: () => (clickerOn && document.hasFocus()) || performance.now() - before < BUSY_WITHIN_MS,
  };
}

let shared: OwnFrames | null = null;

/** The page's one scheduler of such frames. */
export function ownFrames(): OwnFrames {
  shared ??= new OwnFrames(pageSource());
  return shared;
}
