// The screens opened from the chat list, each in its own chunk: the room (with the whole message
// engine, the composer and the viewers), the search screen, the new-DM sheet and the settings panel.

import { lazyScreen } from './lazyScreen';
import type { ChatSearchScreenProps } from './search/ChatSearchScreen';
import type { NewDmSheetProps } from './newDm/NewDmSheet';
import type { RoomScreenProps } from './RoomScreen';
import type { SettingsPanelProps } from './SettingsPanel';

export const RoomScreen = lazyScreen<RoomScreenProps>(
  () => import('./RoomScreen').then((m) => m.RoomScreen),
  // The room's empty frame: the list gives way to the room's background, nothing more.
  () => <div class="lm-chatroom" aria-busy="true" />,
);

export const ChatSearchScreen = lazyScreen<ChatSearchScreenProps>(() =>
  import('./search/ChatSearchScreen').then((m) => m.ChatSearchScreen),
);

export const NewDmSheet = lazyScreen<NewDmSheetProps>(() => import('./newDm/NewDmSheet').then((m) => m.NewDmSheet));

export const SettingsPanel = lazyScreen<SettingsPanelProps>(() => import('./SettingsPanel').then((m) => m.SettingsPanel));

/** Once the first screen is up: fetch the others while the member looks at the list. */
export function preloadScreens(): void {
  for (const screen of [RoomScreen, ChatSearchScreen, NewDmSheet, SettingsPanel]) {
    screen.preload().catch(() => undefined);
  }
}
