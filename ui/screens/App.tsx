import { AppRoot } from './AppRoot';
import { AuthProvider } from '../services/AuthProvider';

/** The whole UI: the session holder with the application root inside. */
export function App() {
  return (
    <AuthProvider>
      <AppRoot />
    </AuthProvider>
  );
}
