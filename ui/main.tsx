import './boot-mark';
import { startLocalCache } from './services/cache/cacheInstance';
import { render } from 'preact';
import { App } from './screens/App';
import { installDropGuard } from './screens/home/dropGuard';
import { trackPresses } from './engine/focus/focusReturn';
import './styles/app.css';

startLocalCache();
installDropGuard();
trackPresses();
render(<App />, document.getElementById('root')!);
