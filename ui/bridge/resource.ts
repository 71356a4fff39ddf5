// A shell-side object the page holds by its resource id.
import { invoke } from './core';

export class Resource {
  readonly #rid: number;

  constructor(rid: number) {
    this.#rid = rid;
  }

  get rid(): number {
    return this.#rid;
  }

  close(): Promise<void> {
    return invoke<null>('plugin:resources|close', { rid: this.#rid }).then(() => undefined);
  }
}
