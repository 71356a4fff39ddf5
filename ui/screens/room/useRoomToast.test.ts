import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, renderHook } from '@testing-library/preact';
import { ROOM_TOAST_MS, useRoomToast } from './useRoomToast';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('useRoomToast', () => {
  it('removes a text 3200 ms after it was set; a newer text restarts the time', () => {
    const { result } = renderHook(() => useRoomToast());
    act(() => result.current[1]('메시지를 찾을 수 없어요'));
    expect(result.current[0]).toBe('메시지를 찾을 수 없어요');
    act(() => {
      vi.advanceTimersByTime(2000);
    });
    act(() => result.current[1]('신고가 접수되었어요'));
    act(() => {
      vi.advanceTimersByTime(ROOM_TOAST_MS - 1);
    });
    expect(result.current[0]).toBe('신고가 접수되었어요');
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(result.current[0]).toBeNull();
  });

  it('sets nothing after the room has gone', () => {
    const { result, unmount } = renderHook(() => useRoomToast());
    const show = result.current[1];
    unmount();
    expect(() => show('늦은 알림')).not.toThrow();
    expect(vi.getTimerCount()).toBe(0);
  });
});
