// Test stand-in for the shell's side of the bridge transport: the real injected bridge script
// runs in the page and talks to this through window.webkit.messageHandlers.lumora.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

export interface ShellCall {
  cmd: string;
  args: Record<string, unknown>;
  label: string;
}

type CommandHandler = (args: Record<string, unknown>) => unknown;

interface ShellListener {
  event: string;
  target: { kind: string; label?: string };
  handler: number;
  id: number;
}

export interface PageWindow {
  eval(code: string): unknown;
  __LUMORA_BRIDGE__?: { runCallback(id: number, payload: unknown): void };
}

const SCRIPTS_DIR = resolve(__dirname, '../../src/bridge/scripts');
/** The key the shell gives the bridge object of its window. */
const PAGE_KEY = 'test-page-key';

export function scriptSource(name: string): string {
  return readFileSync(resolve(SCRIPTS_DIR, name), 'utf8')
    .replaceAll('@WINDOW_LABEL@', 'main')
    .replaceAll('@PAGE_KEY@', PAGE_KEY);
}

function base64(bytes: Uint8Array): string {
  return Buffer.from(bytes).toString('base64');
}

/** What the shell sends back, as JSON text: raw bytes travel as base64, everything else as JSON. */
function encodeResult(value: unknown): string {
  if (value instanceof ArrayBuffer) return JSON.stringify({ __lumoraBytes: base64(new Uint8Array(value)) });
  if (value instanceof Uint8Array) return JSON.stringify({ __lumoraBytes: base64(value) });
  return JSON.stringify(value === undefined ? null : value);
}

type PostedCall = ShellCall & { key?: unknown };

/** The bridge object posts JSON text; a message posted by hand may be any value. */
function readPosted(posted: unknown): PostedCall {
  return (typeof posted === 'string' ? JSON.parse(posted) : posted) as PostedCall;
}

export class FakeShell {
  readonly calls: ShellCall[] = [];
  readonly listeners: ShellListener[] = [];
  #handlers = new Map<string, CommandHandler>();
  #nextEventId = 100;
  #page: PageWindow;

  constructor(page: PageWindow) {
    this.#page = page;
    this.#installEventBus();
  }

  #installEventBus(): void {
    this.on('plugin:event|listen', (args) => {
      const id = this.#nextEventId++;
      this.listeners.push({
        event: args.event as string,
        target: args.target as ShellListener['target'],
        handler: args.handler as number,
        id,
      });
      return id;
    });
    this.on('plugin:event|unlisten', (args) => {
      const at = this.listeners.findIndex((l) => l.event === args.event && l.id === args.eventId);
      if (at >= 0) this.listeners.splice(at, 1);
      return null;
    });
  }

  /**
   * Installs the transport and runs the named injected scripts, bridge first; `setup` prepares
   * the commands that the scripts call while loading.
   */
  static install(page: PageWindow, scripts: string[] = [], setup?: (shell: FakeShell) => void): FakeShell {
    const shell = new FakeShell(page);
    setup?.(shell);
    (page as PageWindow & { webkit: unknown }).webkit = {
      messageHandlers: { lumora: { postMessage: (m: unknown) => shell.receive(readPosted(m)) } },
    };
    for (const name of ['bridge.js', ...scripts]) page.eval(scriptSource(name));
    return shell;
  }

  on(cmd: string, handler: CommandHandler): this {
    this.#handlers.set(cmd, handler);
    return this;
  }

  callsOf(cmd: string): ShellCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  /** Forgets calls and listeners and puts back the event bus's own commands. */
  reset(): void {
    this.calls.length = 0;
    this.listeners.length = 0;
    this.#installEventBus();
  }

  /** Like the shell, takes only calls that carry its key; the key is not kept with the call. */
  receive({ key, ...message }: PostedCall): Promise<unknown> {
    if (key !== PAGE_KEY) return Promise.reject(new Error("bridge calls are accepted only from the program's own page"));
    this.calls.push(message);
    const handler = this.#handlers.get(message.cmd);
    if (!handler) return Promise.reject(new Error(`${message.cmd} not allowed`));
    return (async () => {
      try {
        return encodeResult(await handler(message.args));
      } catch (e) {
        // WebKit rejects the page's promise with an Error carrying the reply's text.
        throw new Error(typeof e === 'string' ? e : String(e));
      }
    })();
  }

  push(callbackId: number, payload: unknown): void {
    this.#page.__LUMORA_BRIDGE__?.runCallback(callbackId, payload);
  }

  /** Delivers an event as the shell's event bus does, to every listener the target selects. */
  emit(event: string, payload: unknown, target: { kind: string; label?: string } = { kind: 'Any' }): void {
    for (const l of [...this.listeners]) {
      if (l.event !== event) continue;
      if (target.kind !== 'Any' && l.target.kind !== 'Any' && l.target.label !== target.label) continue;
      this.push(l.handler, { event, id: l.id, payload });
    }
  }
}
