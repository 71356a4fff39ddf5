// Error bodies are read leniently: anything that is not a JSON object counts as an empty record,
// so a proxy's HTML error page still yields a sensible ApiError.
export type JsonRecord = Record<string, unknown>;

export async function readJsonRecord(answer: Response): Promise<JsonRecord> {
  try {
    const parsed: unknown = JSON.parse(await answer.text());
    return isRecord(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

export function isRecord(value: unknown): value is JsonRecord {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function textMember(body: JsonRecord, name: string): string | undefined {
  const value = body[name];
  return typeof value === 'string' && value !== '' ? value : undefined;
}
