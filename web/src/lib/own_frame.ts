// Text outside the content area that follows a state message (the caption's clicks per second,
// the sidebar's session time) is set in a frame of its own.
//
// The program's web view paints without compositing, and WebKit then lays out the content area
// and the sidebar each on its own (both contain their layout), and redraws the bounds of all that
// changed in a frame. When one frame changes text in the content and also in the caption or the
// sidebar, WebKit lays out the whole window instead, which repaints the content and the sidebar
// whole: about 600 thousand pixels for a figure of a few hundred. So each such text waits for a
// frame in which nothing in the content changed, and such a frame sets one of them only.

/** A frame's wait for the content to keep still is cut short after this many frames. */
export const MAX_WAIT_FRAMES = 8;

export interface FrameSource {
  /** Calls back once at the start of the next frame, before it is laid out. */
  request(callback: () => void): void;
  /** Whether the content changed since the last call (and forgets it). */
  takeContentChanged(): boolean;
}

export class OwnFrames {
  private readonly jobs = new Map<string, () => void>();
  private waited = 0;
  private requested = false;

  constructor(private readonly source: FrameSource) {}

  /** Runs `apply` in a later frame of its own; a newer job of the same key replaces it. */
  set(key: string, apply: () => void): void {
    this.jobs.delete(key);
    this.jobs.set(key, apply);
    this.schedule();
  }

  /** Forgets the job of `key` that has not run yet. */
  cancel(key: string): void {
    this.jobs.delete(key);
  }

  private schedule(): void {
    if (this.requested) return;
    // A change already made is laid out in the next frame, so the first frame counts it too.
    this.requested = true;
    this.source.request(() => this.frame());
  }

  private frame(): void {
    this.requested = false;
    const first = this.jobs.entries().next();
    if (first.done) {
      this.waited = 0;
      return;
    }
    const busy = this.source.takeContentChanged();
    if (busy && this.waited < MAX_WAIT_FRAMES) {
      this.waited++;
    } else {
      const [key, apply] = first.value;
      this.jobs.delete(key);
      this.waited = 0;
      apply();
    }
    if (this.jobs.size > 0) {
      this.requested = true;
      this.source.request(() => this.frame());
    }
  }
}

function pageSource(): FrameSource {
  let changed = false;
  let watched: Element | null = null;
  const observer = typeof MutationObserver === 'undefined' ? null : new MutationObserver(() => (changed = true));
  return {
    request: (callback) => requestAnimationFrame(() => callback()),
    takeContentChanged: () => {
      // The content area is there for the page's whole life; until it is, nothing can change in it.
      if (!watched && observer) {
        watched = document.querySelector('main.content');
        if (watched)
          observer.observe(watched, { subtree: true, childList: true, characterData: true, attributes: true });
      }
      if (observer) changed = changed || observer.takeRecords().length > 0;
      const was = changed;
      changed = false;
      return was;
    },
  };
}

let shared: OwnFrames | null = null;

/** The page's one scheduler of such frames. */
export function ownFrames(): OwnFrames {
  shared ??= new OwnFrames(pageSource());
  return shared;
}
