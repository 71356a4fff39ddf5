// The list of members offered for the "@" being typed.

import type { MentionRef } from '../../services/wire';

export interface MentionPickerProps {
  items: readonly MentionRef[];
  highlighted: number;
  onChoose(member: MentionRef): void;
}

export function MentionPicker({ items, highlighted, onChoose }: MentionPickerProps) {
  return (
    <ul class="composer__mentions" role="listbox" aria-label="멘션할 회원">
      {items.map((member, index) => (
        <li
          key={member.userId}
          role="option"
          aria-selected={index === highlighted}
          class={index === highlighted ? 'composer__mention composer__mention--active' : 'composer__mention'}
          onMouseDown={(event) => {
            // Chosen on press, before the text field would lose its focus.
            event.preventDefault();
            onChoose(member);
          }}
        >
          {member.nickname}
        </li>
      ))}
    </ul>
  );
}
