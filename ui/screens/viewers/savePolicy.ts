// What may be saved where. Pictures (and video stills) may be saved in every room; a video only in
// a DM. Where saving is not allowed the element gets the media guard: no dragging the file out and
// no context menu with a save entry.

import type { JSX } from 'preact';
import { roomKindOf } from '../../engine/roomKey';
import type { RoomKey } from '../../services/wire';

export function imageSaveAllowed(_room: RoomKey): boolean {
  return true;
}

export function videoSaveAllowed(room: RoomKey): boolean {
  return roomKindOf(room) === 'dm';
}

const cancel = (event: Event) => event.preventDefault();

type GuardProps = Pick<JSX.HTMLAttributes<HTMLElement>, 'draggable' | 'onContextMenu' | 'onDragStart'>;

/** Props for a media element: the guard when saving is not allowed, nothing otherwise. */
export function mediaGuardProps(saveAllowed: boolean): GuardProps {
  return saveAllowed ? {} : { draggable: false, onContextMenu: cancel, onDragStart: cancel };
}
