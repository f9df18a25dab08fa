// The update check as a hook: the controller holds the state machine, the
// hook hands its state to React and its events to the controller.
import { useCallback, useEffect, useRef, useState } from 'react';
import { hostBridge } from '../bridge/hostBridge';
import type { CheckResult } from '../bridge/records';
import { UpdateCheckController } from './updateCheckController';
import type { UpdateState } from './updateState';

export function useUpdateCheck(updatesEnabled: boolean, updatesSetUp: boolean) {
  const controllerRef = useRef<UpdateCheckController | null>(null);
  const [state, setState] = useState<UpdateState | null>(null);
  controllerRef.current ??= new UpdateCheckController(hostBridge, updatesEnabled, setState);
  const controller = controllerRef.current;

  useEffect(() => {
    const onResult = (event: CustomEvent<CheckResult>) => {
      if (event.detail) controller.onResult(event.detail);
    };
    window.addEventListener('application-update-check-result', onResult);
    return () => window.removeEventListener('application-update-check-result', onResult);
  }, [controller]);

  useEffect(() => controller.setEnabled(updatesEnabled), [controller, updatesEnabled]);
  useEffect(() => controller.setSetUp(updatesSetUp), [controller, updatesSetUp]);

  const startCheck = useCallback((automatic: boolean) => controller.startCheck(automatic), [controller]);
  const panelOpened = useCallback(() => controller.panelOpened(), [controller]);
  const onVersionClick = useCallback(() => controller.onVersionClick(), [controller]);
  return { state: state ?? controller.state, startCheck, panelOpened, onVersionClick };
}
