import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/preact';
import { Icon, ICON_NAMES } from './Icon';

describe('Icon', () => {
  it('holds the twelve glyphs, each with a drawing', () => {
    expect([...ICON_NAMES].sort()).toEqual(
      [
        'bell-off',
        'chevron-down',
        'chevron-left',
        'chevron-up',
        'circle-play',
        'heart',
        'message-circle-plus',
        'messages-square',
        'pin',
        'search',
        'settings',
        'x',
      ].sort(),
    );
    for (const name of ICON_NAMES) {
      const { container, unmount } = render(<Icon name={name} />);
      const svg = container.querySelector('svg')!;
      expect(svg.querySelectorAll('path, circle').length, name).toBeGreaterThan(0);
      expect(svg.getAttribute('data-icon')).toBe(name);
      unmount();
    }
  });

  it('draws 20 px outlines by default, hidden from assistive technology', () => {
    const { container } = render(<Icon name="search" />);
    const svg = container.querySelector('svg')!;
    expect(svg.getAttribute('class')).toBe('lm-glyph');
    expect(svg.getAttribute('width')).toBe('20');
    expect(svg.getAttribute('height')).toBe('20');
    expect(svg.getAttribute('viewBox')).toBe('0 0 24 24');
    expect(svg.getAttribute('fill')).toBe('none');
    expect(svg.getAttribute('stroke')).toBe('currentColor');
    expect(svg.getAttribute('stroke-width')).toBe('2');
    expect(svg.getAttribute('stroke-linecap')).toBe('round');
    expect(svg.getAttribute('stroke-linejoin')).toBe('round');
    expect(svg.getAttribute('aria-hidden')).toBe('true');
  });

  it('takes a size, a fill and an extra class', () => {
    const { container } = render(<Icon name="heart" size={12} filled className="message-react__heart" />);
    const svg = container.querySelector('svg')!;
    expect(svg.getAttribute('width')).toBe('12');
    expect(svg.getAttribute('fill')).toBe('currentColor');
    expect(svg.getAttribute('class')).toBe('lm-glyph message-react__heart');
  });
});
