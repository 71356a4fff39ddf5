// What the signed-in frame shows, and how each screen's callbacks move it from one view to another.

import { roomKindOf } from '../../engine/roomKey';
import { rowKind } from '../../engine/roomRows';
import type { RoomKey, RoomSummary } from '../../services/wire';

interface JumpFields {
  jumpSeq?: number;
  jumpNonce?: number;
}

export type HomeView =
  | { kind: 'list' }
  | { kind: 'search' }
  | ({ kind: 'global' } & JumpFields)
  | ({ kind: 'group'; roomId: RoomKey; name?: string } & JumpFields)
  | ({ kind: 'dm'; roomId: RoomKey; peerNickname?: string } & JumpFields);

export type RoomView = Extract<HomeView, { kind: 'global' | 'group' | 'dm' }>;

/** A room chosen on the search screen: a room result, or a message result with its `jumpSeq`. */
export interface OpenTarget {
  roomId: RoomKey;
  peerNickname?: string;
  roomName?: string;
  jumpSeq?: number;
}

/** The DM the new-DM sheet or a mention opened. */
export interface DmSelection {
  roomId: RoomKey;
  peerNickname: string;
}

export const LIST_VIEW: HomeView = { kind: 'list' };

export const NOT_MEMBER_NOTICE = '이 방의 멤버가 아니에요. 채팅 목록으로 돌아갑니다.';

export function isRoomView(view: HomeView): view is RoomView {
  return view.kind === 'global' || view.kind === 'group' || view.kind === 'dm';
}

/** The room key of a room view; null in the list and search views. */
export function roomKeyOf(view: HomeView): RoomKey | null {
  if (view.kind === 'global') return 'global';
  if (view.kind === 'group' || view.kind === 'dm') return view.roomId;
  return null;
}

/** The room screen is keyed by this: a new nonce mounts it afresh (fresh load, fresh jump). */
export function roomInstanceKey(view: HomeView): string | null {
  const key = roomKeyOf(view);
  if (key === null || !isRoomView(view)) return null;
  return view.jumpNonce === undefined ? key : `${key}#${view.jumpNonce}`;
}

export function roomTitle(view: RoomView): string {
  switch (view.kind) {
    case 'global':
      return '전체 채팅';
    case 'group':
      return view.name || '그룹 채팅';
    case 'dm':
      return view.peerNickname || '회원';
  }
}

/** The view a list row opens; no jump fields. */
export function viewForRow(row: RoomSummary): RoomView {
  switch (rowKind(row)) {
    case 'global':
      return { kind: 'global' };
    case 'group': {
      const view: RoomView = { kind: 'group', roomId: row.roomId };
      if (row.name !== undefined) view.name = row.name;
      return view;
    }
    case 'dm':
      return { kind: 'dm', roomId: row.roomId, peerNickname: row.peer?.nickname || '회원' };
  }
}

function withoutJump(view: HomeView): HomeView {
  if (!isRoomView(view)) return view;
  const copy = { ...view };
  delete copy.jumpSeq;
  delete copy.jumpNonce;
  return copy;
}

export interface HomeState {
  view: HomeView;
  /** Restored when the search screen is left. */
  returnView: HomeView;
  /** Source of `jumpNonce` values. */
  jumpCounter: number;
  settingsOpen: boolean;
  notice: string | null;
  newDmOpen: boolean;
  /** Sticky: once a list load says DMs are off, they stay off while the frame lives. */
  dmsDisabled: boolean;
  /** The open room's read position was reported and the counter refreshed since it was opened. */
  readSettled: boolean;
  /** Counts room instances shown, so a late report is matched to the visit that made it. */
  roomVisit: number;
  /** The window is wide enough for the list and the room side by side. */
  wide: boolean;
}

export const INITIAL_HOME_STATE: HomeState = {
  view: LIST_VIEW,
  returnView: LIST_VIEW,
  jumpCounter: 0,
  settingsOpen: false,
  notice: null,
  newDmOpen: false,
  dmsDisabled: false,
  readSettled: false,
  roomVisit: 0,
  wide: false,
};

export type HomeAction =
  | { type: 'openRow'; row: RoomSummary }
  | { type: 'openSearch' }
  | { type: 'searchBack' }
  | { type: 'openTarget'; target: OpenTarget }
  | { type: 'openNewDm' }
  | { type: 'closeNewDm' }
  | { type: 'dmOpened'; selection: DmSelection }
  | { type: 'startDmFailed'; message: string }
  | { type: 'back' }
  | { type: 'notMember' }
  | { type: 'notice'; text: string | null }
  | { type: 'toggleSettings' }
  | { type: 'closeSettings' }
  | { type: 'dmAvailability'; dmEnabled: boolean }
  | { type: 'readSettled'; roomVisit: number }
  | { type: 'layout'; wide: boolean };

function viewForTarget(target: OpenTarget, jumpNonce: number | undefined): RoomView {
  const jump: JumpFields = {};
  if (typeof target.jumpSeq === 'number') {
    jump.jumpSeq = target.jumpSeq;
    jump.jumpNonce = jumpNonce;
  }
  if (target.roomId === 'global') return { kind: 'global', ...jump };
  if (roomKindOf(target.roomId) === 'group') {
    return { kind: 'group', roomId: target.roomId, name: target.roomName || '그룹 채팅', ...jump };
  }
  const view: RoomView = { kind: 'dm', roomId: target.roomId, ...jump };
  if (target.peerNickname !== undefined) view.peerNickname = target.peerNickname;
  return view;
}

function step(state: HomeState, action: HomeAction): HomeState {
  switch (action.type) {
    case 'openRow':
      return { ...state, view: viewForRow(action.row) };
    case 'openSearch':
      if (state.view.kind === 'search') return state;
      return { ...state, returnView: withoutJump(state.view), view: { kind: 'search' } };
    case 'searchBack':
      return { ...state, view: state.returnView };
    case 'openTarget': {
      if (typeof action.target.jumpSeq !== 'number') return { ...state, view: viewForTarget(action.target, undefined) };
      const jumpCounter = state.jumpCounter + 1;
      return { ...state, jumpCounter, view: viewForTarget(action.target, jumpCounter) };
    }
    case 'openNewDm':
      return { ...state, newDmOpen: true };
    case 'closeNewDm':
      return { ...state, newDmOpen: false };
    case 'dmOpened':
      return {
        ...state,
        newDmOpen: false,
        view: { kind: 'dm', roomId: action.selection.roomId, peerNickname: action.selection.peerNickname },
      };
    case 'startDmFailed':
      return { ...state, notice: action.message };
    case 'back':
      // Side by side, the search beside the room stays; only the room goes.
      if (state.wide && state.view.kind === 'search') return { ...state, returnView: LIST_VIEW };
      return { ...state, view: LIST_VIEW };
    case 'notMember':
      if (state.wide && state.view.kind === 'search') return { ...state, notice: NOT_MEMBER_NOTICE, returnView: LIST_VIEW };
      return { ...state, notice: NOT_MEMBER_NOTICE, view: LIST_VIEW };
    case 'notice':
      return { ...state, notice: action.text };
    case 'toggleSettings':
      return { ...state, settingsOpen: !state.settingsOpen };
    case 'closeSettings':
      return state.settingsOpen ? { ...state, settingsOpen: false } : state;
    case 'dmAvailability':
      return action.dmEnabled || state.dmsDisabled ? state : { ...state, dmsDisabled: true };
    case 'readSettled':
      // A late report from a room that is no longer open (or was left and opened again) settles nothing.
      if (state.readSettled || !shownRoomView(state) || state.roomVisit !== action.roomVisit) return state;
      return { ...state, readSettled: true };
    case 'layout':
      return state.wide === action.wide ? state : { ...state, wide: action.wide };
  }
}

/**
 * The room on screen: the current view's room; side by side, while the search screen takes the
 * list's place, the room it was opened over stays beside it.
 */
export function shownRoomView(state: HomeState): RoomView | null {
  if (isRoomView(state.view)) return state.view;
  if (state.wide && state.view.kind === 'search' && isRoomView(state.returnView)) return state.returnView;
  return null;
}

/** The room list is on screen (its loader runs): always beside a room, else only in the list view. */
export function listOnScreen(state: HomeState): boolean {
  return state.view.kind === 'list' || (state.wide && state.view.kind !== 'search');
}

export function homeReducer(state: HomeState, action: HomeAction): HomeState {
  const next = step(state, action);
  const before = shownRoomView(state);
  const after = shownRoomView(next);
  if ((after && roomInstanceKey(after)) !== (before && roomInstanceKey(before))) {
    return { ...next, readSettled: false, roomVisit: state.roomVisit + 1 };
  }
  return next;
}
