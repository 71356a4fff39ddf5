// A channel carries a stream of messages from the shell to the page. The shell may deliver them
// out of order; each carries its index, and an end marker tells how many there were.
import { requireBridge } from './core';

type ChannelRecord<T> = { index: number; message: T } | { index: number; end: unknown };

export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  #next = 0;
  #early = new Map<number, T>();
  #endIndex: number | undefined;
  #ended = false;

  constructor(onmessage: (message: T) => void = () => {}) {
    this.onmessage = onmessage;
    this.id = requireBridge().transformCallback((raw) => this.#receive(raw as ChannelRecord<T>));
  }

  #receive(record: ChannelRecord<T>): void {
    if (this.#ended) return;
    const index = record.index;
    if ('end' in record) {
      if (index === this.#next) this.#finish();
      else this.#endIndex = index;
      return;
    }
    // A repeated index would otherwise wait in the buffer for ever.
    if (index < this.#next) return;
    if (index !== this.#next) {
      this.#early.set(index, record.message);
      return;
    }
    this.#deliver(record.message);
    while (this.#early.has(this.#next)) {
      const message = this.#early.get(this.#next) as T;
      this.#early.delete(this.#next);
      this.#deliver(message);
    }
    if (this.#next === this.#endIndex) this.#finish();
  }

  #deliver(message: T): void {
    this.#next++;
    this.onmessage(message);
  }

  #finish(): void {
    this.#ended = true;
    this.#early.clear();
    requireBridge().unregisterCallback(this.id);
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}
