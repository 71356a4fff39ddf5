import './boot-mark';
import { render } from 'preact';
import { App } from './screens/App';
import { installDropGuard } from './screens/home/dropGuard';
import './styles/app.css';

installDropGuard();
render(<App />, document.getElementById('root')!);
