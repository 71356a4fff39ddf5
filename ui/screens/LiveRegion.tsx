// A polite live region that is in the page before its text arrives, so a screen reader announces
// toasts and notes; text inserted together with its region is not announced.

export function LiveRegion({ text }: { text: string | null | undefined }) {
  return (
    <div class="lm-sr-only" role="status" aria-live="polite" aria-atomic="true">
      {text ?? ''}
    </div>
  );
}
