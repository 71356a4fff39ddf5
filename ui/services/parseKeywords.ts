/** "a, b,, a" -> ["a", "b"]: trimmed, no empties, first occurrence kept, case-sensitive. */
export function parseKeywords(text: string): string[] {
  const out: string[] = [];
  for (const piece of text.split(',')) {
    const keyword = piece.trim();
    if (keyword !== '' && !out.includes(keyword)) out.push(keyword);
  }
  return out;
}
