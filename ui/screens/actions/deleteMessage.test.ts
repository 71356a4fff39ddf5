import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../services/ApiError';
import { askInWebView, DELETE_CONFIRM_TEXT, deleteMessage, type DeleteHost } from './deleteMessage';

function host(overrides: Partial<DeleteHost> = {}) {
  const calls: string[] = [];
  const h: DeleteHost = {
    api: { deleteChatMessage: vi.fn(async () => ({ seq: 41 })) },
    token: 'tok',
    confirm: vi.fn(() => true),
    onDeleted: (seq) => calls.push(`deleted ${seq}`),
    onNotice: (text) => calls.push(`notice ${text}`),
    onRoomError: (error) => calls.push(`room ${(error as ApiError).code ?? '-'}`),
    ...overrides,
  };
  return { h, calls };
}

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('deleting a message', () => {
  it('asks first and removes the seq the service answers with', async () => {
    const { h, calls } = host();
    expect(await deleteMessage(h, { id: 'm-1' })).toBe(true);
    expect(h.confirm).toHaveBeenCalledWith('이 메시지를 삭제할까요?');
    expect(h.api.deleteChatMessage).toHaveBeenCalledWith('tok', 'm-1');
    expect(calls).toEqual(['deleted 41']);
  });

  it('does nothing when the question is cancelled', async () => {
    const { h, calls } = host({ confirm: async () => false });
    expect(await deleteMessage(h, { id: 'm-1' })).toBe(false);
    expect(h.api.deleteChatMessage).not.toHaveBeenCalled();
    expect(calls).toEqual([]);
  });

  it.each([
    [new ApiError('x', { status: 403, code: 'not_message_owner' }), '본인이 보낸 메시지만 삭제할 수 있어요.', 'not_message_owner'],
    [new ApiError('x', { status: 404, code: 'message_not_found' }), '이미 삭제된 메시지예요.', 'message_not_found'],
    [new ApiError('x', { status: 403, code: 'not_room_member' }), '삭제하지 못했어요. 잠시 후 다시 시도해주세요.', 'not_room_member'],
    // A 404 without the code is not taken for "already deleted".
    [new ApiError('메시지 삭제 실패 (404)', { status: 404 }), '삭제하지 못했어요. 잠시 후 다시 시도해주세요.', '-'],
    [new TypeError('network'), '삭제하지 못했어요. 잠시 후 다시 시도해주세요.', '-'],
  ])('failure %#: toast and the room check, message kept', async (error, text, code) => {
    const { h, calls } = host({ api: { deleteChatMessage: vi.fn(async () => Promise.reject(error)) } });
    expect(await deleteMessage(h, { id: 'm-1' })).toBe(false);
    expect(calls).toEqual([`notice ${text}`, `room ${code}`]);
  });

  it("asks with the web view's dialog on the next task, not at once", async () => {
    vi.useFakeTimers();
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    const answer = Promise.resolve(askInWebView(DELETE_CONFIRM_TEXT));
    expect(confirm).not.toHaveBeenCalled();
    await vi.runAllTimersAsync();
    expect(confirm).toHaveBeenCalledWith(DELETE_CONFIRM_TEXT);
    expect(await answer).toBe(true);
  });
});
