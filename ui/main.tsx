import './boot-mark';
import { startLocalCache } from './services/cache/cacheInstance';
import { render } from 'preact';
import { App } from './screens/App';
import { installDropGuard } from './screens/home/dropGuard';
import { installPageZoomKeys } from './screens/home/pageZoomKeys';
import { followPageZoom } from './services/PageZoom';
import { trackPresses } from './engine/focus/focusReturn';
import './styles/app.css';

startLocalCache();
followPageZoom();
installDropGuard();
installPageZoomKeys();
trackPresses();
render(<App />, document.getElementById('root')!);
