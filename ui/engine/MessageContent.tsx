// A message's text with its links and mentions. Text is only ever rendered as text nodes.

import type { JSX } from 'preact';
import { invoke, isInShell } from '../bridge/core';
import { tokenizeMessage } from './tokenizeMessage';
import type { MentionRef } from '../services/wire';

export type MentionHandler = (userId: string, nickname: string) => void;

export interface MessageContentProps {
  content: string | null | undefined;
  mentions?: readonly MentionRef[] | null;
  onMention?: MentionHandler | undefined;
}

function openOutside(event: JSX.TargetedMouseEvent<HTMLAnchorElement>, url: string): void {
  // In a plain browser the link opens a new tab by itself; inside the shell the web view must not
  // navigate, the system browser opens it instead.
  if (!isInShell()) return;
  event.preventDefault();
  invoke('plugin:opener|open_url', { url }).catch((error: unknown) => {
    console.error('[chat] 링크 열기 실패', error);
  });
}

export function MessageContent({ content, mentions, onMention }: MessageContentProps) {
  if (!content) return null;
  const members = Array.isArray(mentions) ? mentions : [];
  const tokens = tokenizeMessage(content, members);
  return (
    <>
      {tokens.map((token, index) => {
        switch (token.kind) {
          case 'url':
            return (
              <a
                key={index}
                class="message-link"
                href={token.url}
                target="_blank"
                rel="noopener noreferrer"
                onClick={(event) => openOutside(event, token.url)}
              >
                {token.text}
              </a>
            );
          case 'mention': {
            const member = onMention ? members.find((m) => m.nickname === token.nickname) : undefined;
            if (member && onMention) {
              return (
                <button
                  key={index}
                  type="button"
                  class="message-mention message-mention--button"
                  title={`${token.nickname}님과 1:1 대화`}
                  onClick={() => onMention(member.userId, member.nickname)}
                >
                  {token.text}
                </button>
              );
            }
            return (
              <span key={index} class="message-mention">
                {token.text}
              </span>
            );
          }
          default:
            return token.text;
        }
      })}
    </>
  );
}
