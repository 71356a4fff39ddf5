/** A size in whole pixels. */
export interface PixelSize {
  width: number;
  height: number;
}

/**
 * The size scaled down so that its longer side is at most `longest` (never scaled up). Each side
 * is rounded to the nearest pixel, halves upward, and never drops below 1.
 */
export function fitWithin(width: number, height: number, longest: number): PixelSize {
  const larger = Math.max(width, height);
  if (larger <= longest) return { width, height };
  // Multiply before dividing: the exact ratio keeps 3000 × 2000 at exactly 2400 × 1600.
  const scale = (side: number) => Math.max(1, Math.floor((side * longest) / larger + 0.5));
  return { width: scale(width), height: scale(height) };
}
