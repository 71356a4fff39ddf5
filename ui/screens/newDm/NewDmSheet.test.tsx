import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { NewDmSheet, type NewDmSheetProps } from './NewDmSheet';
import { ApiError } from '../../services/ApiError';
import { chatApiClient } from '../../services/ChatApiClient';
import type { DmOpenAnswer, MentionSuggestions, RoomKey } from '../../services/wire';
import { deferred } from '../../testing/deferred';

let lookup: MockInstance<(token: string, query: string, roomKey?: RoomKey) => Promise<MentionSuggestions>>;
let openDm: MockInstance<(token: string, targetUserId: string) => Promise<DmOpenAnswer>>;

function setup() {
  const props: NewDmSheetProps = { token: 'tok', onClose: vi.fn(), onOpened: vi.fn(), onNotice: vi.fn() };
  const view = render(<NewDmSheet {...props} />);
  return { props, view };
}

const field = () => screen.getByPlaceholderText<HTMLInputElement>('닉네임으로 검색');
const type = (text: string) => fireEvent.input(field(), { target: { value: text } });
/** Moves the clock and lets the answers that become due run. */
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const members = () => screen.queryAllByRole('button').filter((b) => b.classList.contains('lm-sheet__member'));

beforeEach(() => {
  vi.useFakeTimers();
  lookup = vi.spyOn(chatApiClient, 'getChatMentionSuggestions').mockResolvedValue({
    users: [
      { userId: 'u1', nickname: '김철수' },
      { userId: 'u2', nickname: '김철민' },
    ],
  });
  openDm = vi.spyOn(chatApiClient, 'openDmRoom').mockResolvedValue({ roomId: 'dm:1', peer: { nickname: '철수' } });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('NewDmSheet lookup', () => {
  it('is a dialog with its title, a focused field and the two-character hint', () => {
    setup();
    expect(screen.getByRole('dialog', { name: '새 대화' })).toBeTruthy();
    expect(document.activeElement).toBe(field());
    expect(screen.getByText('두 글자 이상 입력해 주세요.')).toBeTruthy();
  });

  it('sends one lookup, for the three-character query, 150 ms after the last keystroke', async () => {
    setup();
    type('김');
    await advance(100);
    type('김철');
    await advance(100);
    type('김철수');
    await advance(149);
    expect(lookup).not.toHaveBeenCalled();
    await advance(1);
    expect(lookup).toHaveBeenCalledTimes(1);
    expect(lookup).toHaveBeenCalledWith('tok', '김철수');
    expect(members().map((b) => b.textContent)).toEqual(['김철수', '김철민']);
    await advance(1000);
    expect(lookup).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['one character', '김'],
    ['one character inside spaces', '  김  '],
  ])('%s looks nothing up and shows the hint again', async (_name, text) => {
    setup();
    type('김철');
    await advance(150);
    expect(members()).toHaveLength(2);
    type(text);
    await advance(500);
    expect(lookup).toHaveBeenCalledTimes(1);
    expect(members()).toHaveLength(0);
    expect(screen.getByText('두 글자 이상 입력해 주세요.')).toBeTruthy();
  });

  it('a query cut back below two characters cancels the pending lookup', async () => {
    setup();
    type('김철');
    await advance(100);
    type('김');
    await advance(500);
    expect(lookup).not.toHaveBeenCalled();
  });

  it('drops an answer for a query that changed meanwhile', async () => {
    const slow = deferred<MentionSuggestions>();
    lookup.mockReturnValueOnce(slow.promise).mockResolvedValueOnce({ users: [{ userId: 'u3', nickname: '이영희' }] });
    setup();
    type('김철');
    await advance(150);
    type('이영');
    await advance(150);
    expect(members().map((b) => b.textContent)).toEqual(['이영희']);
    slow.resolve({ users: [{ userId: 'u1', nickname: '김철수' }] });
    await advance(0);
    expect(members().map((b) => b.textContent)).toEqual(['이영희']);
  });

  it('drops an answer that arrives after the query was cut short', async () => {
    const slow = deferred<MentionSuggestions>();
    lookup.mockReturnValueOnce(slow.promise);
    setup();
    type('김철');
    await advance(150);
    type('김');
    slow.resolve({ users: [{ userId: 'u1', nickname: '김철수' }] });
    await advance(0);
    expect(members()).toHaveLength(0);
    expect(screen.getByText('두 글자 이상 입력해 주세요.')).toBeTruthy();
  });

  it.each([
    ['an empty answer', () => lookup.mockResolvedValueOnce({ users: [] })],
    ['an answer without users', () => lookup.mockResolvedValueOnce({} as MentionSuggestions)],
    ['a failure', () => lookup.mockRejectedValueOnce(new ApiError('멘션 추천 실패 (500)', { status: 500 }))],
  ])('%s shows that nobody was found', async (_name, arrange) => {
    arrange();
    setup();
    type('없는이름');
    await advance(150);
    expect(screen.getByText('검색 결과가 없어요.')).toBeTruthy();
  });
});

describe('NewDmSheet opening', () => {
  async function found() {
    const rendered = setup();
    type('김철');
    await advance(150);
    return rendered;
  }

  it('opens the DM, reports the selection, then closes', async () => {
    const { props } = await found();
    fireEvent.click(screen.getByRole('button', { name: '김철수' }));
    await advance(0);
    expect(openDm).toHaveBeenCalledWith('tok', 'u1');
    expect(props.onOpened).toHaveBeenCalledWith({ roomId: 'dm:1', peerNickname: '철수' });
    expect(props.onClose).toHaveBeenCalledTimes(1);
    expect((props.onOpened as ReturnType<typeof vi.fn>).mock.invocationCallOrder[0]).toBeLessThan(
      (props.onClose as ReturnType<typeof vi.fn>).mock.invocationCallOrder[0]!,
    );
  });

  it('ignores further choices while one is opening', async () => {
    const pending = deferred<DmOpenAnswer>();
    openDm.mockReturnValueOnce(pending.promise);
    await found();
    fireEvent.click(screen.getByRole('button', { name: '김철수' }));
    await advance(0);
    expect(members().every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: '김철민' }));
    expect(openDm).toHaveBeenCalledTimes(1);
    pending.resolve({ roomId: 'dm:1', peer: { nickname: '' } });
    await advance(0);
    expect(members().every((b) => !(b as HTMLButtonElement).disabled)).toBe(true);
  });

  it('takes the chosen nickname when the answer has none', async () => {
    openDm.mockResolvedValueOnce({ roomId: 'dm:2', peer: { nickname: '' } });
    const { props } = await found();
    fireEvent.click(screen.getByRole('button', { name: '김철민' }));
    await advance(0);
    expect(props.onOpened).toHaveBeenCalledWith({ roomId: 'dm:2', peerNickname: '김철민' });
  });

  it.each([
    ['blocked', '지금은 이 회원과 대화할 수 없어요.'],
    ['dm_daily_limit_exceeded', '오늘 새로 시작할 수 있는 1:1 대화를 다 썼어요. 내일 다시 시도해 주세요.'],
    ['something_new', '지금은 처리하지 못했어요. 잠시 후 다시 시도해 주세요.'],
  ])('a refusal with %s shows the home notice and keeps the sheet', async (code, text) => {
    openDm.mockRejectedValueOnce(new ApiError(code, { status: 403, code }));
    const { props } = await found();
    fireEvent.click(screen.getByRole('button', { name: '김철수' }));
    await advance(0);
    expect(props.onNotice).toHaveBeenCalledWith(text);
    expect(props.onOpened).not.toHaveBeenCalled();
    expect(props.onClose).not.toHaveBeenCalled();
    expect((screen.getByRole('button', { name: '김철수' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('ignores the outcome when the sheet was closed meanwhile', async () => {
    const pending = deferred<DmOpenAnswer>();
    openDm.mockReturnValueOnce(pending.promise);
    const { props, view } = await found();
    fireEvent.click(screen.getByRole('button', { name: '김철수' }));
    fireEvent.click(screen.getByRole('button', { name: '닫기' }));
    expect(props.onClose).toHaveBeenCalledTimes(1);
    view.unmount();
    pending.resolve({ roomId: 'dm:1', peer: { nickname: '철수' } });
    await advance(0);
    expect(props.onOpened).not.toHaveBeenCalled();
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it('has no Escape of its own', async () => {
    const { props } = await found();
    fireEvent.keyDown(field(), { key: 'Escape' });
    expect(props.onClose).not.toHaveBeenCalled();
  });
});
