// Initial consonants (초성) of Hangul syllables, so that "ㅈㅁ" can stand for "주말".

const SYLLABLE_FIRST = 0xac00;
const SYLLABLE_LAST = 0xd7a3;
/** 21 medial vowels × 28 finals share one initial. */
const SYLLABLES_PER_INITIAL = 588;

/** The 19 initials in syllable order, as the compatibility jamo a keyboard types. */
export const INITIAL_CONSONANTS: readonly string[] = [
  'ㄱ', 'ㄲ', 'ㄴ', 'ㄷ', 'ㄸ', 'ㄹ', 'ㅁ', 'ㅂ', 'ㅃ', 'ㅅ', 'ㅆ', 'ㅇ', 'ㅈ', 'ㅉ', 'ㅊ', 'ㅋ', 'ㅌ', 'ㅍ', 'ㅎ',
];

const INITIAL_SET = new Set(INITIAL_CONSONANTS);

/** The initial consonant of a precomposed syllable, or null for any other character. */
export function initialOf(char: string): string | null {
  const code = char.codePointAt(0) ?? 0;
  if (code < SYLLABLE_FIRST || code > SYLLABLE_LAST) return null;
  return INITIAL_CONSONANTS[Math.floor((code - SYLLABLE_FIRST) / SYLLABLES_PER_INITIAL)] ?? null;
}

export function isInitialConsonant(char: string): boolean {
  return INITIAL_SET.has(char);
}

/** A typed character against a name's character: itself, or a lone consonant for a syllable it begins. */
export function charMatches(typed: string, actual: string): boolean {
  return typed === actual || (isInitialConsonant(typed) && initialOf(actual) === typed);
}
