// The value of every failed REST call. `status` is absent when no answer arrived at all (network
// failure, cancelled request): the session logic treats that as being offline.
export interface ApiErrorFields {
  status?: number;
  code?: string;
  limit?: unknown;
  retryAfter?: number;
  hint?: string;
}

export class ApiError extends Error {
  readonly status?: number;
  readonly code?: string;
  readonly limit?: unknown;
  readonly retryAfter?: number;
  readonly hint?: string;

  constructor(message: string, fields: ApiErrorFields = {}) {
    super(message);
    this.name = 'ApiError';
    if (fields.status !== undefined) this.status = fields.status;
    if (fields.code !== undefined) this.code = fields.code;
    if (fields.limit !== undefined) this.limit = fields.limit;
    if (fields.retryAfter !== undefined) this.retryAfter = fields.retryAfter;
    if (fields.hint !== undefined) this.hint = fields.hint;
  }
}

/** Status of a failed call, or undefined when the failure carried none (no answer). */
export function statusOf(error: unknown): number | undefined {
  if (typeof error !== 'object' || error === null) return undefined;
  const status = (error as { status?: unknown }).status;
  return typeof status === 'number' ? status : undefined;
}

/** Service error code of a failed call, when it carried one. */
export function codeOf(error: unknown): string | undefined {
  if (typeof error !== 'object' || error === null) return undefined;
  const code = (error as { code?: unknown }).code;
  return typeof code === 'string' ? code : undefined;
}
