import { useEffect, useRef, useState } from 'preact/hooks';
import { isAutostartEnabled, setAutostartEnabled } from '../../services/updates/autostart';
import { CheckRow } from './CheckRow';

/**
 * Starting with the computer. The box always ends up showing what the system reports, so a change
 * the system refused springs back once the attempt is over.
 */
export function AutostartToggle() {
  const [enabled, setEnabled] = useState(false);
  const [busy, setBusy] = useState(false);
  const alive = useRef(true);
  // Counts changes, so the opening read cannot overwrite the answer to a change made meanwhile.
  const changes = useRef(0);

  useEffect(() => {
    alive.current = true;
    const asked = changes.current;
    void isAutostartEnabled().then((on) => {
      if (alive.current && changes.current === asked) setEnabled(on);
    });
    return () => {
      alive.current = false;
    };
  }, []);

  const change = async (on: boolean) => {
    const mine = ++changes.current;
    setBusy(true);
    setEnabled(on);
    const reported = await setAutostartEnabled(on);
    if (!alive.current || changes.current !== mine) return;
    setEnabled(reported);
    setBusy(false);
  };

  return <CheckRow label="데스크톱 로그인 시 자동 실행" checked={enabled} disabled={busy} onChange={(on) => void change(on)} />;
}
