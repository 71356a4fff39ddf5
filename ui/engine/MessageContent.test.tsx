import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/preact';
import { MessageContent } from './MessageContent';

afterEach(cleanup);

describe('MessageContent', () => {
  it('renders nothing for empty content', () => {
    const { container } = render(<MessageContent content="" />);
    expect(container.innerHTML).toBe('');
  });

  it('never reads the text as markup', () => {
    const { container } = render(<MessageContent content={'<img src=x onerror="alert(1)"><b>굵게</b>'} />);
    expect(container.querySelector('img, b')).toBeNull();
    expect(container.textContent).toBe('<img src=x onerror="alert(1)"><b>굵게</b>');
  });

  it('renders links to open outside, with the https address for www.', () => {
    const { container } = render(<MessageContent content="보기 www.a.kr/x). 끝" />);
    const link = container.querySelector('a')!;
    expect(link.getAttribute('href')).toBe('https://www.a.kr/x');
    expect(link.textContent).toBe('www.a.kr/x');
    expect(link.getAttribute('target')).toBe('_blank');
    expect(link.getAttribute('rel')).toContain('noopener');
    expect(container.textContent).toBe('보기 www.a.kr/x). 끝');
  });

  it('makes a mention of a listed member a button when a handler is given', () => {
    const onMention = vi.fn();
    const mentions = [{ userId: 'u9', nickname: '가나' }];
    const { getByRole, container } = render(
      <MessageContent content="@가나님 @다라 hi" mentions={mentions} onMention={onMention} />,
    );
    const button = getByRole('button');
    expect(button.getAttribute('title')).toBe('가나님과 1:1 대화');
    fireEvent.click(button);
    expect(onMention).toHaveBeenCalledWith('u9', '가나');
    // "@다라" is not among the message's mentions: plain text.
    expect(container.querySelectorAll('.message-mention')).toHaveLength(1);
  });

  it('marks a mention without a handler as a span', () => {
    const { container } = render(<MessageContent content="@가나" mentions={[{ userId: 'u9', nickname: '가나' }]} />);
    expect(container.querySelector('button')).toBeNull();
    expect(container.querySelector('span.message-mention')!.textContent).toBe('@가나');
  });
});
