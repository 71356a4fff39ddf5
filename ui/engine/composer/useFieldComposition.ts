// Input-method compositions of a text field, as the shell's web view really reports them.
//
// - The JSX props onCompositionStart/End attach under the names "CompositionStart"/"CompositionEnd"
//   wherever the element has no oncomposition… property (the web view's elements have none), and
//   those events never fire: the listeners go on the element itself.
// - Every input event of a composition is marked composing, the final one included, so a
//   composition's text is read when it ends.
// - A mouse press while ibus composes makes the web view delete the composing syllable and end the
//   composition without inserting the input method's commit: the member would lose the syllable
//   they see. When a composition was deleted and not inserted again by the time the press
//   arrives, the field's text as last shown is handed back.
import type { RefObject } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

export interface FieldCompositionHandlers {
  start(): void;
  end(field: HTMLTextAreaElement): void;
  /** The text and caret the field showed before the web view dropped the composing syllable. */
  dropped(field: HTMLTextAreaElement, text: string, caret: number): void;
}

interface Shown {
  text: string;
  caret: number;
}

export function useFieldComposition(
  fieldRef: RefObject<HTMLTextAreaElement>,
  handlers: FieldCompositionHandlers,
): void {
  // The newest handlers, so the listeners are attached once.
  const latest = useRef(handlers);
  latest.current = handlers;

  useEffect(() => {
    const field = fieldRef.current;
    if (!field) return;
    let shown: Shown | null = null;
    let dropped: Shown | null = null;

    const onStart = () => latest.current.start();
    const onEnd = () => latest.current.end(field);
    const onInput = (event: Event) => {
      const type = (event as InputEvent).inputType;
      if (type === 'insertCompositionText') {
        shown = { text: field.value, caret: field.selectionStart };
        dropped = null;
      } else if (type === 'deleteCompositionText') {
        dropped = shown;
      } else {
        shown = null;
        dropped = null;
      }
    };
    const onPress = () => {
      const lost = dropped;
      shown = null;
      dropped = null;
      if (lost && field.value !== lost.text) latest.current.dropped(field, lost.text, lost.caret);
    };

    field.addEventListener('compositionstart', onStart);
    field.addEventListener('compositionend', onEnd);
    field.addEventListener('input', onInput);
    // Capture: the press may land on any control, which may stop it.
    document.addEventListener('mousedown', onPress, true);
    return () => {
      field.removeEventListener('compositionstart', onStart);
      field.removeEventListener('compositionend', onEnd);
      field.removeEventListener('input', onInput);
      document.removeEventListener('mousedown', onPress, true);
    };
  }, []);
}
