import { useEffect, useRef } from 'preact/hooks';
import { useMenuKeys } from '../actions/menuKeys';
import { clampMenuPosition } from './menuPosition';

export interface RoomMenuItem {
  label: string;
  danger?: boolean;
  onSelect(): void;
}

export interface RoomMenuProps {
  x: number;
  y: number;
  /** The height the placement reserves for this menu. */
  height: number;
  items: RoomMenuItem[];
  onClose(): void;
}

/** A room's right-click menu; Escape anywhere or a press outside closes it. */
export function RoomMenu({ x, y, height, items, onClose }: RoomMenuProps) {
  const ref = useRef<HTMLUListElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      // The menu takes this Escape: the list behind must not hide the window for it.
      event.preventDefault();
      event.stopImmediatePropagation();
      closeRef.current();
    };
    const onPress = (event: MouseEvent) => {
      if (ref.current && event.target instanceof Node && ref.current.contains(event.target)) return;
      closeRef.current();
    };
    window.addEventListener('keydown', onKey, true);
    document.addEventListener('mousedown', onPress, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      document.removeEventListener('mousedown', onPress, true);
    };
  }, []);

  useMenuKeys(ref, () => closeRef.current());

  const { left, top } = clampMenuPosition(x, y, height, window.innerWidth, window.innerHeight);
  return (
    <ul ref={ref} class="lm-menu" role="menu" aria-label="채팅방 메뉴" style={{ left: `${left}px`, top: `${top}px` }}>
      {items.map((item) => (
        <li key={item.label} role="none">
          <button
            type="button"
            role="menuitem"
            tabIndex={-1}
            class={item.danger ? 'lm-menu__item lm-menu__item--danger' : 'lm-menu__item'}
            onClick={item.onSelect}
          >
            {item.label}
          </button>
        </li>
      ))}
    </ul>
  );
}
