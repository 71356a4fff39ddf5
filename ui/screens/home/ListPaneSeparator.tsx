// The edge between the chat list and the open room: dragged with the pointer, or focused and
// moved with the arrow keys (Home and End go to the bounds). The width is kept when the drag or
// the key ends.

import type { JSX } from 'preact';
import { useRef } from 'preact/hooks';
import { LIST_PANE_MAX_PX, LIST_PANE_MIN_PX, clampListPaneWidth } from '../../services/ListPaneWidth';

export const LIST_PANE_SEPARATOR_LABEL = '채팅 목록 너비 조절';
export const LIST_PANE_KEY_STEP_PX = 16;

export interface ListPaneSeparatorProps {
  width: number;
  /** The width while it changes (each pointer move). */
  onResize(width: number): void;
  /** The width the member settled on (pointer released, key pressed). */
  onCommit(width: number): void;
}

const KEY_MOVES: Record<string, (width: number) => number> = {
  ArrowLeft: (width) => width - LIST_PANE_KEY_STEP_PX,
  ArrowRight: (width) => width + LIST_PANE_KEY_STEP_PX,
  Home: () => LIST_PANE_MIN_PX,
  End: () => LIST_PANE_MAX_PX,
};

export function ListPaneSeparator({ width, onResize, onCommit }: ListPaneSeparatorProps) {
  const drag = useRef<{ pointer: number; startX: number; startWidth: number; width: number } | null>(null);

  const onKeyDown = (event: JSX.TargetedKeyboardEvent<HTMLDivElement>) => {
    const move = KEY_MOVES[event.key];
    if (!move || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    event.preventDefault();
    const next = clampListPaneWidth(move(width));
    onResize(next);
    onCommit(next);
  };

  const onPointerDown = (event: JSX.TargetedPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    drag.current = { pointer: event.pointerId, startX: event.clientX, startWidth: width, width };
  };

  const onPointerMove = (event: JSX.TargetedPointerEvent<HTMLDivElement>) => {
    const current = drag.current;
    if (!current || current.pointer !== event.pointerId) return;
    current.width = clampListPaneWidth(current.startWidth + event.clientX - current.startX);
    onResize(current.width);
  };

  const endDrag = (event: JSX.TargetedPointerEvent<HTMLDivElement>) => {
    const current = drag.current;
    if (!current || current.pointer !== event.pointerId) return;
    drag.current = null;
    onCommit(current.width);
  };

  return (
    <div
      class="lm-pane-separator"
      role="separator"
      aria-orientation="vertical"
      aria-label={LIST_PANE_SEPARATOR_LABEL}
      aria-valuemin={LIST_PANE_MIN_PX}
      aria-valuemax={LIST_PANE_MAX_PX}
      aria-valuenow={width}
      tabIndex={0}
      onKeyDown={onKeyDown}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={endDrag}
      onPointerCancel={endDrag}
    />
  );
}
