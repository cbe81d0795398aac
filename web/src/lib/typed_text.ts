// Text typed into a field just before a click on a button (Create, Add, Save, a rename left for
// another command) must reach the command whole. The web view hands the page its keys and its
// pointer events in two queues, each sending its next event only once the page has taken the one
// before. While the page is busy, keys queue up behind the one it is handling, but a click finds
// its own queue empty and overtakes them: the button acted on the text typed so far, and the keys
// that came after it went to the button. Each event still carries the time it happened at.
//
// So a click on a button while text is being typed waits: the press leaves the keyboard in the
// field, and the click goes on once the keys typed before it have arrived (a key typed after it
// comes, or no key for a moment). Then the keyboard moves to the button, as the press would have
// moved it (a field that sends its text when it is left sends it now), and the button acts.

/** The keyboard is quiet this long after a key: the web view sends the next one at once. */
const QUIET_MS = 150;
/** A click this soon after the last key that typed may have keys still on their way. */
const TYPING_MS = 1000;

const TEXT_INPUTS = new Set(['text', 'number', 'search', 'email', 'url', 'tel', 'password']);

/** Whether the element is one that text is typed into (a read-only one included). */
export function takesText(target: EventTarget | null): target is HTMLElement {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLInputElement) return TEXT_INPUTS.has(target.type);
  return target instanceof HTMLTextAreaElement || target.isContentEditable;
}

function typedInto(target: EventTarget | null): target is HTMLElement {
  const readOnly = (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) && target.readOnly;
  return takesText(target) && !readOnly;
}

function buttonOf(target: EventTarget | null): HTMLButtonElement | null {
  return target instanceof Element ? target.closest('button') : null;
}

/** Installs the rule on the document; returns what removes it. */
export function keepTypingThroughPress(doc: Document): () => void {
  let lastTyped = -Infinity; // when the newest key that typed text, of those the page has had, went down
  const held: { button: HTMLButtonElement; click: MouseEvent }[] = [];
  let heldAt = -Infinity; // when the newest held click was made
  let timer: ReturnType<typeof setTimeout> | null = null;
  const replayed = new WeakSet<Event>();

  // The keyboard goes to the button the press was on, unless it has gone elsewhere since.
  const moveTo = (button: HTMLButtonElement) => {
    if (typedInto(doc.activeElement) && !doc.activeElement.contains(button)) button.focus({ preventScroll: true });
  };

  function release() {
    if (timer) clearTimeout(timer);
    timer = null;
    for (const { button, click } of held.splice(0)) {
      if (!button.isConnected || button.disabled) continue;
      moveTo(button);
      const again = new MouseEvent('click', click);
      replayed.add(again);
      button.dispatchEvent(again);
    }
  }

  // Counted from the end of the event being handled: the next key leaves only after it.
  function releaseAfterQuiet() {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => (timer = setTimeout(release, QUIET_MS)), 0);
  }

  const onPress = (e: MouseEvent) => {
    const field = doc.activeElement;
    const button = buttonOf(e.target);
    if (e.button !== 0 || !typedInto(field) || !button || button.disabled || field.contains(button)) return;
    e.preventDefault();
  };
  const onClick = (e: MouseEvent) => {
    const button = buttonOf(e.target);
    if (replayed.has(e) || !button) return;
    const typing = typedInto(doc.activeElement) && e.timeStamp - lastTyped < TYPING_MS;
    if (held.length === 0 && !typing) {
      moveTo(button);
      return;
    }
    e.preventDefault();
    e.stopImmediatePropagation();
    held.push({ button, click: e });
    heldAt = Math.max(heldAt, e.timeStamp);
    releaseAfterQuiet();
  };
  const onKey = (e: KeyboardEvent) => {
    // A character, or a key that takes one away; Enter, Tab and the like type nothing.
    if (e.key.length === 1 || e.key === 'Backspace' || e.key === 'Delete') lastTyped = Math.max(lastTyped, e.timeStamp);
    if (held.length === 0) return;
    // A key typed after the held click: every key before it is in, and this one is not the
    // click's (it goes where the click leaves the keyboard).
    if (e.timeStamp > heldAt) release();
    else releaseAfterQuiet();
  };

  const listeners = [
    ['mousedown', onPress],
    ['click', onClick],
    ['keydown', onKey],
    ['keyup', onKey],
  ] as const;
  for (const [type, listener] of listeners) doc.addEventListener(type, listener as EventListener, true);
  return () => {
    if (timer) clearTimeout(timer);
    for (const [type, listener] of listeners) doc.removeEventListener(type, listener as EventListener, true);
  };
}
