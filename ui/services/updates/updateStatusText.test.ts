import { describe, expect, it } from 'vitest';
import type { UpdateState } from './UpdateManager';
import { updateStatusText } from './updateStatusText';

const dl = (received: number, total: number | null): UpdateState => ({ status: 'downloading', version: '1.0.0', received, total });

describe('updateStatusText', () => {
  it.each<[string, UpdateState, string | null]>([
    ['idle', { status: 'idle' }, null],
    ['checking', { status: 'checking' }, '업데이트 확인 중…'],
    ['up to date', { status: 'up-to-date', checkedAt: 1 }, '최신 버전입니다'],
    ['available', { status: 'available', version: '1.2.0', notes: null }, '새 버전 1.2.0 이 있어요'],
    ['download of unknown size', dl(512, null), '업데이트 받는 중…'],
    ['download of size 0', dl(512, 0), '업데이트 받는 중…'],
    ['half a download', dl(512, 1024), '업데이트 받는 중… 50%'],
    ['a third, rounded down', dl(1, 3), '업데이트 받는 중… 33%'],
    ['two thirds, rounded up', dl(2, 3), '업데이트 받는 중… 67%'],
    ['just started', dl(0, 1024), '업데이트 받는 중… 0%'],
    ['more received than announced', dl(2048, 1024), '업데이트 받는 중… 100%'],
    ['installing', { status: 'installing', version: '1.2.0' }, '설치하고 다시 시작합니다…'],
    ['error, whatever its message', { status: 'error', message: 'EACCES /tmp' }, '업데이트 확인에 실패했어요. 잠시 후 다시 시도해주세요.'],
  ])('%s', (_case, state, text) => {
    expect(updateStatusText(state)).toBe(text);
  });
});
