import './boot-mark';
import { render } from 'preact';
import { App } from './screens/App';
import { isInShell } from './bridge/core';
import './styles/app.css';

render(<App />, document.getElementById('root')!);

if (isInShell()) {
  // The window interface is only needed inside the shell; keep it out of the entry module.
  void import('./bridge/window').then(({ getCurrentWindow }) => getCurrentWindow());
}
