// Page entry: checks the bridge, sets up the editor library and mounts the shell.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { missingBridgeNames, reportRuntimeEvent } from './bridge/hostBridge';
import { setUpMonaco } from './editor/monacoSetup';
import { AppShell } from './shell/AppShell';
import './styles/app.css';

function start(): void {
  const missing = missingBridgeNames(window);
  if (missing.length > 0) reportRuntimeEvent('bridge-missing', missing.join(', '));
  setUpMonaco();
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
