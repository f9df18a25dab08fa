// Page entry: checks the bridge and mounts the shell. The editor library is
// set up with the editor panes, after the shell's first frame (editor/lazyPanes).
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { missingBridgeNames, reportRuntimeEvent } from './bridge/hostBridge';
import { AppShell } from './shell/AppShell';
import './styles/app.css';

function start(): void {
  const missing = missingBridgeNames(window);
  if (missing.length > 0) reportRuntimeEvent('bridge-missing', missing.join(', '));
  const rootElement = document.getElementById('root');
  if (!rootElement) throw new Error('Frontend root element is missing');
  createRoot(rootElement).render(
    <StrictMode>
      <AppShell />
    </StrictMode>,
  );
  reportRuntimeEvent('frontend-bootstrap-scheduled', window.location.href);
}

try {
  start();
} catch (error) {
  const text = error instanceof Error ? `${error.message}\n${error.stack ?? ''}` : String(error);
  reportRuntimeEvent('bootstrap-error', text);
  document.body.textContent = 'Tavlo frontend failed to start: ' + text;
}
