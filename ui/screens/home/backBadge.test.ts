import { describe, expect, it } from 'vitest';
import { backBadgeText, otherRoomsUnread, type BackBadgeInputs } from './backBadge';

const base: BackBadgeInputs = { unread: 0, dmUnread: 0, groupUnread: 0, roomKind: 'global', rowUnread: 0, readSettled: false };

describe('back badge', () => {
  it.each<[string, Partial<BackBadgeInputs>, string | null]>([
    ['global room before the read report', { unread: 10, dmUnread: 3, groupUnread: 2 }, '5'],
    ['global room after the read report', { unread: 10, dmUnread: 3, groupUnread: 2, readSettled: true }, '10'],
    ['dm room subtracts its row', { unread: 10, roomKind: 'dm', rowUnread: 4 }, '6'],
    ['group room subtracts its row', { unread: 10, roomKind: 'group', rowUnread: 10 }, null],
    ['room without a row subtracts nothing', { unread: 7, roomKind: 'dm', rowUnread: 0 }, '7'],
    ['settled room subtracts nothing', { unread: 7, roomKind: 'dm', rowUnread: 5, readSettled: true }, '7'],
    ['99', { unread: 99, roomKind: 'dm' }, '99'],
    ['100', { unread: 100, roomKind: 'dm' }, '99+'],
    ['fraction shows its integer part', { unread: 7.9, roomKind: 'dm' }, '7'],
    ['nothing unread', {}, null],
    ['a row larger than the total', { unread: 2, roomKind: 'dm', rowUnread: 5 }, null],
    ['negative and non-finite terms count as 0', { unread: 8, dmUnread: -3, groupUnread: Number.NaN }, null],
    ['infinite total counts as 0', { unread: Number.POSITIVE_INFINITY, roomKind: 'dm' }, null],
    ['global with dm and group above the total', { unread: 4, dmUnread: 3, groupUnread: 3 }, '4'],
  ])('%s', (_name, fields, text) => {
    expect(backBadgeText(otherRoomsUnread({ ...base, ...fields }))).toBe(text);
  });
});
