import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/preact';
import { FakeShell } from '../bridge/shell.fixture';
import { MessageContent } from './MessageContent';

// The real injected bridge and link scripts run in the page against a stand-in shell.
const shell = FakeShell.install(window, ['links.js']);

afterEach(() => {
  cleanup();
  shell.reset();
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('MessageContent inside the shell', () => {
  it('opens a link once with the system browser and keeps the web view where it is', async () => {
    shell.on('plugin:opener|open_url', () => null);
    const { container } = render(<MessageContent content="www.a.kr" />);
    const link = container.querySelector('a')!;
    const notPrevented = fireEvent.click(link);
    await settle();
    expect(notPrevented).toBe(false);
    expect(shell.callsOf('plugin:opener|open_url').map((c) => c.args)).toEqual([{ url: 'https://www.a.kr' }]);
  });

  it('logs a link that cannot be opened and goes on', async () => {
    shell.on('plugin:opener|open_url', () => {
      throw 'refused';
    });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { container } = render(<MessageContent content="https://a.kr" />);
    fireEvent.click(container.querySelector('a')!);
    await settle();
    expect(errors).toHaveBeenCalledWith('[chat] 링크 열기 실패', expect.anything());
    errors.mockRestore();
  });
});
