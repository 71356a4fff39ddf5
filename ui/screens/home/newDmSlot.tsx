// Stand-in for the new-DM sheet, to be replaced by a re-export of the real sheet once it exists:
//   export { NewDmSheet, type NewDmSheetProps } from '../newDm/NewDmSheet';
// It offers only closing, so the home frame's wiring can be used and tested meanwhile.
import { Icon } from '../Icon';
import type { DmSelection } from './homeView';

export interface NewDmSheetProps {
  token: string;
  onClose(): void;
  onOpened(selection: DmSelection): void;
  onNotice(text: string): void;
}

export function NewDmSheet({ onClose }: NewDmSheetProps) {
  return (
    <div class="lm-sheet" role="dialog" aria-label="새 대화">
      <div class="lm-sheet__head">
        <h2 class="lm-sheet__title">새 대화</h2>
        <button type="button" class="lm-sheet__close" aria-label="닫기" onClick={onClose}>
          <Icon name="x" size={16} />
        </button>
      </div>
    </div>
  );
}
