// The page side of the room benchmark, compiled into a script and run inside the real web view.
// It watches the room's rows reach the screen, times opening a room, counts row renders and times
// the bare catch-up request with the client's own code, so that every figure comes from one place.
import { drainAfter } from '../../ui/engine/watchers/drainAfter';
import type { RoomKey } from '../../ui/services/wire';

interface RowSeen {
  /** Wall clock (comparable with the service's store time) when the row entered the page. */
  domAt: number;
  /** Wall clock after the frame that shows it was drawn. */
  paintAt: number;
}

interface RenderRecord {
  seq: number;
  at: number;
}

/** After the current frame's rendering work: a task posted from its animation frame callback. */
function afterNextPaint(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

const rows = new Map<number, RowSeen>();
const waiting = new Map<number, (seen: RowSeen) => void>();

function noteRow(el: Element): void {
  if (!el.classList.contains('message-row')) return;
  const seq = Number((el as HTMLElement).dataset.seq);
  if (!Number.isFinite(seq) || rows.has(seq)) return;
  const seen: RowSeen = { domAt: Date.now(), paintAt: 0 };
  rows.set(seq, seen);
  void afterNextPaint().then(() => {
    seen.paintAt = Date.now();
    waiting.get(seq)?.(seen);
    waiting.delete(seq);
  });
}

// The realtime signal: every "new_message" frame the page's sockets receive, by seq. Sockets
// opened after this script runs (the room's own connection among them) are traced.
const signals = new Map<number, number>();
const NativeSocket = window.WebSocket;
window.WebSocket = class TracedSocket extends NativeSocket {
  constructor(url: string | URL, protocols?: string | string[]) {
    super(url, protocols);
    this.addEventListener('message', (event: MessageEvent) => {
      if (typeof event.data !== 'string' || !event.data.includes('new_message')) return;
      const seq = /"seq"\s*:\s*(\d+)/.exec(event.data);
      if (seq && !signals.has(Number(seq[1]))) signals.set(Number(seq[1]), Date.now());
    });
  }
};

// The page's requests (the shell's fetch builds a Request first) and the reading of their answers,
// to split a drain into its round trip and what follows it. The bridge object itself is frozen.
interface Traced {
  url: string;
  at: number;
}
const requests: Traced[] = [];
const answers: Traced[] = [];
const keep = (list: Traced[], entry: Traced) => {
  list.push(entry);
  if (list.length > 5000) list.splice(0, 1000);
};
const NativeRequest = window.Request;
window.Request = class TracedRequest extends NativeRequest {
  constructor(input: RequestInfo | URL, init?: RequestInit) {
    super(input, init);
    keep(requests, { url: this.url, at: Date.now() });
  }
};
const nativeText = Response.prototype.text;
Response.prototype.text = function (this: Response) {
  const url = this.url;
  return nativeText.call(this).then((text) => {
    keep(answers, { url, at: Date.now() });
    return text;
  });
};

/** The first catch-up request after `from` and the time its answer was read, or null. */
export function drainCalls(from: number, to: number): { requestAt: number; answeredAt: number } | null {
  const isDrain = (url: string) => url.includes('/messages?') && url.includes('after=');
  const request = requests.find((r) => r.at >= from && r.at <= to && isDrain(r.url));
  if (!request) return null;
  const answer = answers.find((a) => a.at >= request.at && a.at <= to && isDrain(a.url));
  return answer ? { requestAt: request.at, answeredAt: answer.at } : null;
}

/** Wall clock when the realtime signal of that seq reached the page, or null. */
export function signalAt(seq: number): number | null {
  return signals.get(seq) ?? null;
}

new MutationObserver((records) => {
  for (const record of records) {
    for (const node of record.addedNodes) {
      if (!(node instanceof Element)) continue;
      noteRow(node);
      for (const inner of node.querySelectorAll('.message-row')) noteRow(inner);
    }
  }
}).observe(document.body, { childList: true, subtree: true });

/** Resolves once the row of that seq has been drawn. */
export function rowPainted(seq: number): Promise<RowSeen> {
  const seen = rows.get(seq);
  if (seen && seen.paintAt > 0) return Promise.resolve(seen);
  return new Promise((resolve) => waiting.set(seq, resolve));
}

export function forgetRows(): void {
  rows.clear();
}

// ---- opening a room ----

let openClickAt: number | null = null;
document.addEventListener('click', (event) => {
  if (event.target instanceof Element && event.target.closest('.lm-list-row__btn')) openClickAt = performance.now();
}, true);

function listPositioned(): boolean {
  const list = document.querySelector<HTMLElement>('.lm-chatroom .message-list');
  if (!list || !list.querySelector('.message-row')) return false;
  return list.scrollHeight - list.scrollTop - list.clientHeight < 2;
}

type OpenTiming = { frameMs: number; paintMs: number; rows: number };
let openTiming: Promise<OpenTiming> | null = null;

/**
 * Arms the timing of the next room opening: milliseconds from the click on a room row to the
 * first frame that shows the list positioned at its end, and to that frame being drawn.
 */
export function armOpen(): void {
  openClickAt = null;
  openTiming = (async () => {
    const start = Date.now();
    while (openClickAt === null) {
      if (Date.now() - start > 10_000) throw new Error('no click on a room row');
      await new Promise((r) => setTimeout(r, 2));
    }
    const clickAt = openClickAt;
    const frameAt = await new Promise<number>((resolve, reject) => {
      const check = (now: number) => {
        if (listPositioned()) resolve(now);
        else if (performance.now() - clickAt > 20_000) reject(new Error('the room was never positioned'));
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    });
    await new Promise((r) => setTimeout(r, 0));
    const paintAt = performance.now();
    return {
      frameMs: frameAt - clickAt,
      paintMs: paintAt - clickAt,
      rows: document.querySelectorAll('.lm-chatroom .message-row').length,
    };
  })();
  openTiming.catch(() => undefined);
}

export function openResult(): Promise<OpenTiming> {
  if (!openTiming) return Promise.reject(new Error('not armed'));
  return openTiming;
}

// ---- row renders ----

interface VNodeLike {
  type?: unknown;
  props?: Record<string, unknown>;
  __k?: (VNodeLike | null)[] | null;
}

interface RowInstance {
  props: { message: { seq: number } };
}

type RowClass = { prototype: { render: (...args: unknown[]) => unknown; shouldComponentUpdate?: unknown } };

const renders: RenderRecord[] = [];
let probed = false;

/** The row component of the mounted tree: the class component that takes a message and its predecessor. */
function findRowClass(): RowClass | null {
  const root = document.getElementById('root') as (HTMLElement & { __k?: VNodeLike }) | null;
  const stack: (VNodeLike | null | undefined)[] = [root?.__k];
  while (stack.length > 0) {
    const vnode = stack.pop();
    if (!vnode) continue;
    const type = vnode.type;
    if (
      typeof type === 'function' &&
      typeof (type as unknown as RowClass).prototype?.shouldComponentUpdate === 'function' &&
      vnode.props &&
      'message' in vnode.props &&
      'previous' in vnode.props
    ) {
      return type as unknown as RowClass;
    }
    for (const child of vnode.__k ?? []) stack.push(child);
  }
  return null;
}

/** Counts every render of a message row from now on (the tree must hold at least one row). */
export function probeRenders(): boolean {
  if (probed) return true;
  const rowClass = findRowClass();
  if (!rowClass) return false;
  const render = rowClass.prototype.render;
  rowClass.prototype.render = function (this: RowInstance, ...args: unknown[]) {
    renders.push({ seq: this.props.message.seq, at: Date.now() });
    return render.apply(this, args);
  };
  probed = true;
  return true;
}

/** Renders recorded since the last call. */
export function takeRenders(): RenderRecord[] {
  return renders.splice(0, renders.length);
}

// ---- the floor: one catch-up request ----

/** The same request a drain makes after a realtime signal, timed from the page. */
export async function timeDrain(token: string, room: RoomKey, after: number): Promise<{ ms: number; items: number }> {
  const t0 = performance.now();
  const items = await drainAfter(token, room, after);
  return { ms: performance.now() - t0, items: items.length };
}

export function rowCount(): number {
  return document.querySelectorAll('.lm-chatroom .message-row').length;
}

/** The lowest `seq` drawn in the room's list (Infinity when none). */
export function lowestSeq(): number {
  const row = document.querySelector<HTMLElement>('.lm-chatroom .message-list .message-row');
  return row ? Number(row.dataset.seq) : Number.POSITIVE_INFINITY;
}

/** Moves the list to its top (asks for older history) or its end. */
export function scrollList(to: 'top' | 'end'): void {
  const list = document.querySelector<HTMLElement>('.lm-chatroom .message-list');
  if (!list) return;
  list.scrollTop = to === 'top' ? 0 : list.scrollHeight;
  list.dispatchEvent(new Event('scroll'));
}
