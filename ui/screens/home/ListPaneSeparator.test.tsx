import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { ListPaneSeparator } from './ListPaneSeparator';

afterEach(cleanup);

function setup(width = 320) {
  const onResize = vi.fn();
  const onCommit = vi.fn();
  render(<ListPaneSeparator width={width} onResize={onResize} onCommit={onCommit} />);
  return { onResize, onCommit, edge: screen.getByRole('separator', { name: '채팅 목록 너비 조절' }) };
}

describe('list pane separator', () => {
  it('names its value and bounds for assistive technology', () => {
    const { edge } = setup(352);
    expect(edge.getAttribute('aria-valuenow')).toBe('352');
    expect(edge.getAttribute('aria-valuemin')).toBe('260');
    expect(edge.getAttribute('aria-valuemax')).toBe('480');
    expect(edge.tabIndex).toBe(0);
  });

  it.each([
    ['ArrowRight', 320, 336],
    ['ArrowLeft', 320, 304],
    ['ArrowLeft', 270, 260],
    ['ArrowRight', 470, 480],
    ['Home', 400, 260],
    ['End', 300, 480],
  ])('%s from %s px gives %s px and keeps it', (key, width, expected) => {
    const { onResize, onCommit, edge } = setup(width);
    expect(fireEvent.keyDown(edge, { key, cancelable: true })).toBe(false);
    expect(onResize).toHaveBeenCalledWith(expected);
    expect(onCommit).toHaveBeenCalledWith(expected);
  });

  it('leaves chords and other keys alone', () => {
    const { onCommit, edge } = setup();
    fireEvent.keyDown(edge, { key: 'ArrowRight', altKey: true });
    fireEvent.keyDown(edge, { key: 'Enter' });
    expect(onCommit).not.toHaveBeenCalled();
  });

  it('follows a drag within the bounds and keeps the width where it is let go', () => {
    const { onResize, onCommit, edge } = setup(320);
    fireEvent.pointerDown(edge, { pointerId: 1, button: 0, clientX: 320 });
    fireEvent.pointerMove(edge, { pointerId: 1, clientX: 360 });
    expect(onResize).toHaveBeenLastCalledWith(360);
    fireEvent.pointerMove(edge, { pointerId: 1, clientX: 1000 });
    expect(onResize).toHaveBeenLastCalledWith(480);
    expect(onCommit).not.toHaveBeenCalled();
    fireEvent.pointerUp(edge, { pointerId: 1, clientX: 1000 });
    expect(onCommit).toHaveBeenCalledTimes(1);
    expect(onCommit).toHaveBeenCalledWith(480);
    fireEvent.pointerMove(edge, { pointerId: 1, clientX: 300 });
    expect(onResize).toHaveBeenCalledTimes(2);
  });
});
