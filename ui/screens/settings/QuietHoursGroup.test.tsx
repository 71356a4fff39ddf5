import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/preact';
import type { QuietHours } from '../../services/notify';
import { QuietHoursGroup } from './QuietHoursGroup';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 5, 15, 23, 30));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function mount(value: QuietHours) {
  const onChange = vi.fn<(next: QuietHours) => void>();
  const view = render(<QuietHoursGroup value={value} onChange={onChange} />);
  const start = view.getByLabelText('방해 금지 시작 시각') as HTMLInputElement;
  const end = view.getByLabelText('방해 금지 끝 시각') as HTMLInputElement;
  return { ...view, onChange, start, end };
}

describe('quiet hours settings', () => {
  it('says so while the range holds, and changes the switch and the range', () => {
    const on = mount({ enabled: true, start: 22 * 60, end: 8 * 60 });
    expect(on.getByRole('status').textContent).toBe('방해 금지 시간 · 08:00까지');
    expect(on.start.value).toBe('22:00');
    fireEvent.click(on.getByLabelText('방해 금지 시간 사용'));
    expect(on.onChange).toHaveBeenLastCalledWith({ enabled: false, start: 1320, end: 480 });
    on.end.value = '06:30';
    fireEvent.change(on.end);
    expect(on.onChange).toHaveBeenLastCalledWith({ enabled: true, start: 1320, end: 390 });
    // Something that is no time puts the stored one back.
    on.start.value = '25:00';
    fireEvent.change(on.start);
    expect(on.start.value).toBe('22:00');
    expect(on.onChange).toHaveBeenCalledTimes(2);
  });

  it('shows no line outside the range or when off, and greys the times when off', () => {
    const outside = mount({ enabled: true, start: 9 * 60, end: 18 * 60 });
    expect(outside.queryByRole('status')).toBeNull();
    cleanup();
    const off = mount({ enabled: false, start: 22 * 60, end: 8 * 60 });
    expect(off.queryByRole('status')).toBeNull();
    expect(off.start.disabled).toBe(true);
  });
});
