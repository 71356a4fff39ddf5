// Runs a test file's local-time rules in a fixed zone, and gives the process its own zone back
// afterwards: test files may share a worker process.

import { afterAll, beforeAll, expect } from 'vitest';

export function useTimeZone(zone: string, hoursAtUtcMidnight: number): void {
  const previous = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = zone;
    expect(new Date('2024-01-01T00:00:00Z').getHours()).toBe(hoursAtUtcMidnight);
  });
  afterAll(() => {
    if (previous === undefined) delete process.env.TZ;
    else process.env.TZ = previous;
  });
}
