import { fireEvent } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { FocusTrap } from './FocusTrap';

function overlay(html: string): HTMLElement {
  const container = document.createElement('div');
  container.tabIndex = -1;
  container.innerHTML = html;
  document.body.append(container);
  return container;
}

/** Presses Tab on the document; answers whether the key was let through. */
const tab = (shiftKey = false) => fireEvent.keyDown(document, { key: 'Tab', shiftKey });
const active = () => document.activeElement?.id ?? document.activeElement?.tagName;

let trap: FocusTrap | null = null;
afterEach(() => {
  trap?.release();
  trap = null;
  document.body.innerHTML = '';
});

describe('FocusTrap', () => {
  const buttons =
    '<button id="a">a</button><button id="off" disabled>off</button><span tabindex="-1" id="skip">s</span>' +
    '<a id="b" href="#x">b</a><span id="c" tabindex="0">c</span>';

  it('focuses the first focusable element, skipping disabled ones and tabindex -1', () => {
    const container = overlay('<button id="off" disabled>x</button><span tabindex="-1">y</span><input id="field" />');
    trap = new FocusTrap(container);
    expect(active()).toBe('field');
  });

  it('focuses the container itself when it has nothing focusable, and cancels Tab there', () => {
    const container = overlay('<p>nothing to press</p>');
    container.id = 'box';
    trap = new FocusTrap(container);
    expect(active()).toBe('box');
    expect(tab()).toBe(false);
    expect(tab(true)).toBe(false);
    expect(active()).toBe('box');
  });

  it('cycles from the last to the first and back, and lets Tab act normally in between', () => {
    trap = new FocusTrap(overlay(buttons));
    expect(active()).toBe('a');
    expect(tab(true)).toBe(false);
    expect(active()).toBe('c');
    expect(tab()).toBe(false);
    expect(active()).toBe('a');
    (document.getElementById('b') as HTMLElement).focus();
    expect(tab()).toBe(true);
    expect(tab(true)).toBe(true);
    expect(active()).toBe('b');
  });

  it('brings focus that wandered outside back in', () => {
    const outside = document.createElement('button');
    outside.id = 'outside';
    document.body.append(outside);
    trap = new FocusTrap(overlay(buttons));
    outside.focus();
    expect(tab()).toBe(false);
    expect(active()).toBe('a');
    outside.focus();
    expect(tab(true)).toBe(false);
    expect(active()).toBe('c');
  });

  it('recomputes the elements on every press: a button that became disabled is left out', () => {
    trap = new FocusTrap(overlay(buttons));
    (document.getElementById('c') as HTMLElement).setAttribute('disabled', '');
    (document.getElementById('b') as HTMLElement).focus();
    expect(tab()).toBe(false);
    expect(active()).toBe('a');
  });

  it('gives focus back to the element that had it, and stops trapping', () => {
    const opener = document.createElement('button');
    opener.id = 'opener';
    document.body.append(opener);
    opener.focus();
    const container = overlay(buttons);
    trap = new FocusTrap(container);
    expect(active()).toBe('a');
    trap.release();
    expect(active()).toBe('opener');
    (document.getElementById('c') as HTMLElement).focus();
    expect(tab()).toBe(true);
  });
});
