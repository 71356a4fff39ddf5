// Stand-in for the search screen, to be replaced by a re-export of the real screen once it exists:
//   export { ChatSearchScreen, type ChatSearchScreenProps } from '../search/ChatSearchScreen';
// It offers only the way back, so the home frame's wiring can be used and tested meanwhile.
import { Icon } from '../Icon';
import type { OpenTarget } from './homeView';

export interface ChatSearchScreenProps {
  token: string;
  onBack(): void;
  onOpenRoom(target: OpenTarget): void;
  onOpenMessage(target: OpenTarget): void;
}

export function ChatSearchScreen({ onBack }: ChatSearchScreenProps) {
  return (
    <section class="lm-chat-search">
      <button type="button" class="lm-chat-search__back" aria-label="뒤로" onClick={onBack}>
        <Icon name="chevron-left" />
      </button>
    </section>
  );
}
