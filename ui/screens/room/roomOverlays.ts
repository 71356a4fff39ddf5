// What is laid over the room: the message menu, the report dialog and the media viewers. While
// any of them is shown the room's own keys rest (Ctrl+F aside).

import type { ChatMessage } from '../../services/wire';

export interface MenuPosition {
  x: number;
  y: number;
}

export interface RoomOverlayState {
  menu: { message: ChatMessage; position: MenuPosition } | null;
  reportTarget: ChatMessage | null;
  lightboxUrl: string | null;
  videoPath: string | null;
}

export const NO_OVERLAY: RoomOverlayState = { menu: null, reportTarget: null, lightboxUrl: null, videoPath: null };

export type RoomOverlayAction =
  | { type: 'openMenu'; message: ChatMessage; position: MenuPosition }
  | { type: 'closeMenu' }
  | { type: 'openReport'; message: ChatMessage }
  | { type: 'closeReport' }
  | { type: 'openImage'; url: string }
  | { type: 'closeImage' }
  | { type: 'openVideo'; path: string }
  | { type: 'closeVideo' };

export function roomOverlayReducer(state: RoomOverlayState, action: RoomOverlayAction): RoomOverlayState {
  switch (action.type) {
    case 'openMenu':
      // A new right-click replaces the open menu.
      return { ...state, menu: { message: action.message, position: action.position } };
    case 'closeMenu':
      return state.menu ? { ...state, menu: null } : state;
    case 'openReport':
      return { ...state, menu: null, reportTarget: action.message };
    case 'closeReport':
      return state.reportTarget ? { ...state, reportTarget: null } : state;
    case 'openImage':
      return { ...state, lightboxUrl: action.url };
    case 'closeImage':
      return state.lightboxUrl !== null ? { ...state, lightboxUrl: null } : state;
    case 'openVideo':
      return { ...state, videoPath: action.path };
    case 'closeVideo':
      return state.videoPath !== null ? { ...state, videoPath: null } : state;
  }
}

export function isOverlayOpen(state: RoomOverlayState): boolean {
  return state.menu !== null || state.reportTarget !== null || state.lightboxUrl !== null || state.videoPath !== null;
}
