// Mentions while writing: where the "@" being typed is, what a pick inserts, and which picked
// members a message finally carries.

import type { MentionRef } from '../../services/wire';
import { tokenizeMessage } from '../tokenizeMessage';

export const MAX_MENTIONS = 5;

export interface MentionContext {
  /** Index of the "@". */
  at: number;
  /** Text between the "@" and the caret. */
  query: string;
}

const WHITESPACE = /\s/;

/**
 * The mention being typed at the caret: the last "@" before it, standing at the start or after
 * whitespace, with no whitespace between it and the caret.
 */
export function findMentionContext(text: string, caret: number): MentionContext | null {
  const before = text.slice(0, Math.max(0, caret));
  const at = before.lastIndexOf('@');
  if (at < 0) return null;
  if (at > 0 && !WHITESPACE.test(before[at - 1]!)) return null;
  const query = before.slice(at + 1);
  if (WHITESPACE.test(query)) return null;
  return { at, query };
}

export interface MentionInsertion {
  text: string;
  /** Where the caret goes: right after the inserted space. */
  caret: number;
}

/** Replaces the "@" and what follows it up to the caret by "@" + nickname + one space. */
export function insertMention(text: string, at: number, caret: number, nickname: string): MentionInsertion {
  const end = Math.max(at, Math.min(caret, text.length));
  const inserted = `@${nickname} `;
  return { text: text.slice(0, at) + inserted + text.slice(end), caret: at + inserted.length };
}

/** Nicknames of the picked members that stand in the text as mentions. */
function mentionedNicknames(text: string, chosen: readonly MentionRef[]): Set<string> {
  const names = new Set<string>();
  for (const token of tokenizeMessage(text, chosen)) if (token.kind === 'mention') names.add(token.nickname);
  return names;
}

/**
 * The picked members whose mention is still in the text, in picking order, once each: a member
 * picked and then deleted from the text is not sent.
 */
export function mentionsToSend(text: string, chosen: readonly MentionRef[]): MentionRef[] {
  const names = mentionedNicknames(text, chosen);
  const seen = new Set<string>();
  const out: MentionRef[] = [];
  for (const member of chosen) {
    if (seen.has(member.userId) || !names.has(member.nickname)) continue;
    seen.add(member.userId);
    out.push(member);
  }
  return out;
}

/**
 * Adds a picked member, once per user and at most five. When five are held, the picks whose
 * mention has since been deleted from `text` give up their place first, so stale picks cannot
 * keep a visible mention from being sent.
 */
export function addChosenMention(chosen: readonly MentionRef[], member: MentionRef, text: string): MentionRef[] {
  if (chosen.some((entry) => entry.userId === member.userId)) return [...chosen];
  let kept = [...chosen];
  if (kept.length >= MAX_MENTIONS) {
    const names = mentionedNicknames(text, kept);
    kept = kept.filter((entry) => names.has(entry.nickname));
  }
  return kept.length >= MAX_MENTIONS ? kept : [...kept, member];
}
