// The top of the UI layer: picks the screen from the session phase, keeps the update banner above
// it, and wires the process-wide pieces once (close-to-hide, tray actions, auto-start, updates).

import { useEffect, useRef, useState } from 'preact/hooks';
import { HomeScreen } from './HomeScreen';
import { LoginScreen } from './LoginScreen';
import { UpdateBanner } from './UpdateBanner';
import { installFocusWrap } from './focusWrap';
import { handleTrayAction } from './home/trayActionHandler';
import { forgetAllDrafts } from '../engine/drafts/useRoomDraft';
import { useAuth } from '../services/AuthProvider';
import { applyTrayTooltip, hideOnCloseRequest, listenTrayActions, watchQuietHours } from '../services/notify';
import { startUpdates } from '../services/updates';

export function AppRoot() {
  const auth = useAuth();
  // The tray and the watchers call whatever the session offers at the time of the event.
  const latest = useRef(auth);
  latest.current = auth;

  useEffect(() => {
    const stopHiding = hideOnCloseRequest();
    const stopTray = listenTrayActions((action) =>
      handleTrayAction(action, {
        logout: () => {
          forgetAllDrafts();
          return latest.current.logout();
        },
      }),
    );
    const stopUpdates = startUpdates();
    const stopQuiet = watchQuietHours(() => void applyTrayTooltip());
    const stopWrap = installFocusWrap();
    return () => {
      stopWrap();
      stopQuiet();
      stopHiding();
      stopTray();
      stopUpdates();
    };
  }, []);

  // Each notice is a new object, so the same text told twice shows twice; it belongs to the
  // session it was told in and is not shown again in a later one.
  const [sessionNotice, setSessionNotice] = useState<{ text: string; token: string | null } | null>(null);
  const { subscribeNotices } = auth;
  useEffect(
    () => subscribeNotices((text) => setSessionNotice({ text, token: latest.current.token })),
    [subscribeNotices],
  );

  const { phase, token, profile } = auth;
  let screen;
  if (phase === 'loading') {
    screen = (
      <p class="lm-app__status" role="status">
        불러오는 중…
      </p>
    );
  } else if (phase === 'ready' && token && profile) {
    // A new session (another member, or a new sign-in) starts the frame afresh.
    screen = (
      <HomeScreen
        key={`${token}|${profile.user_id}`}
        profile={profile}
        token={token}
        onSessionExpired={(expired) => void latest.current.expireSession(expired)}
        sessionNotice={sessionNotice?.token === token ? sessionNotice : null}
      />
    );
  } else {
    screen = <LoginScreen />;
  }

  return (
    <div class="lm-shell">
      <UpdateBanner />
      {screen}
    </div>
  );
}
