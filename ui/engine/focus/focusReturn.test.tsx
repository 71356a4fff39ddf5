import { cleanup, fireEvent, render } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { trackPresses, useFocusReturn } from './focusReturn';

function Panel() {
  useFocusReturn();
  return <input aria-label="안쪽" autoFocus />;
}

function Page() {
  const [open, setOpen] = useState(false);
  return (
    <div>
      <button type="button" onClick={() => setOpen(!open)}>
        열기
      </button>
      <input aria-label="바깥" />
      {open && <Panel />}
      <button type="button" onClick={() => setOpen(false)}>
        닫기
      </button>
    </div>
  );
}

/** A mouse press as the web view makes it: the pressed button does not take focus. */
function pressWithMouse(button: HTMLElement) {
  fireEvent.mouseDown(button);
  fireEvent.click(button);
}

beforeEach(() => trackPresses(document));
afterEach(() => {
  cleanup();
  (document.activeElement as HTMLElement | null)?.blur();
});

describe('focus return', () => {
  it('gives focus back to the button pressed with the mouse, which never had focus', async () => {
    const view = render(<Page />);
    const opener = view.getByRole('button', { name: '열기' });
    pressWithMouse(opener);
    const inside = view.getByLabelText('안쪽');
    inside.focus();
    expect(document.activeElement).toBe(inside);
    pressWithMouse(view.getByRole('button', { name: '닫기' }));
    await Promise.resolve();
    expect(document.activeElement).toBe(opener);
  });

  it('leaves focus alone when the member already moved it elsewhere', async () => {
    const view = render(<Page />);
    const opener = view.getByRole('button', { name: '열기' });
    opener.focus();
    fireEvent.click(opener);
    const outside = view.getByLabelText('바깥');
    outside.focus();
    fireEvent.click(opener);
    await Promise.resolve();
    expect(document.activeElement).toBe(outside);
  });
});
