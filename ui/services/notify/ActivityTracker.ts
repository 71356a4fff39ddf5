// The last input the web view saw: the fallback clock when the system's idle time is unknown.

const ACTIVITY_EVENTS = ['focus', 'keydown', 'mousedown', 'mousemove', 'wheel', 'touchstart'] as const;

export class ActivityTracker {
  #lastAt: number | null;
  readonly #target: EventTarget;
  readonly #onActivity: () => void;

  constructor(
    target: EventTarget = window,
    now: () => number = Date.now,
    documentHasFocus: () => boolean = () => typeof document !== 'undefined' && document.hasFocus(),
  ) {
    this.#target = target;
    this.#lastAt = documentHasFocus() ? now() : null;
    this.#onActivity = () => {
      this.#lastAt = now();
    };
    for (const name of ACTIVITY_EVENTS) target.addEventListener(name, this.#onActivity, { passive: true });
  }

  lastActivityAt(): number | null {
    return this.#lastAt;
  }

  dispose(): void {
    for (const name of ACTIVITY_EVENTS) this.#target.removeEventListener(name, this.#onActivity);
  }
}
