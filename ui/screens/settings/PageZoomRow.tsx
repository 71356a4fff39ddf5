import { useId } from 'preact/hooks';
import {
  getPageZoom,
  setPageZoom,
  stepPageZoom,
  subscribePageZoom,
  ZOOM_STEPS,
  zoomPercent,
} from '../../services/PageZoom';
import { useStoreRecord } from './useStoreRecord';

/** The page zoom: a step smaller or larger, and back to 100 %. Follows the zoom keys too. */
export function PageZoomRow() {
  const { level } = useStoreRecord(getPageZoom, subscribePageZoom);
  const labelId = useId();
  return (
    <div class="lm-settings__row lm-settings__zoom" role="group" aria-labelledby={labelId}>
      <span id={labelId}>글자 크기</span>
      <button
        type="button"
        class="lm-settings__zoom-btn"
        aria-label="글자 작게"
        title="글자 작게 (Ctrl+-)"
        disabled={level <= ZOOM_STEPS[0]}
        onClick={() => stepPageZoom(-1)}
      >
        −
      </button>
      <output class="lm-settings__zoom-value" aria-live="polite">
        {zoomPercent(level)}
      </output>
      <button
        type="button"
        class="lm-settings__zoom-btn"
        aria-label="글자 크게"
        title="글자 크게 (Ctrl++)"
        disabled={level >= ZOOM_STEPS[ZOOM_STEPS.length - 1]!}
        onClick={() => stepPageZoom(1)}
      >
        +
      </button>
      <button
        type="button"
        class="lm-settings__zoom-reset"
        title="글자 크기를 100%로 (Ctrl+0)"
        disabled={level === 1}
        onClick={() => setPageZoom(1)}
      >
        100%로
      </button>
    </div>
  );
}
