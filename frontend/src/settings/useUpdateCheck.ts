// Update check and installation as the settings panel drives them.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorMessage, hostBridge } from '../bridge/hostBridge';
import type { CheckResult } from '../bridge/records';
import {
  afterCheckFailure,
  afterCheckResult,
  afterCheckStart,
  afterInstallAnswer,
  afterInstallFailure,
  initialUpdateState,
  type UpdateState,
} from './updateState';

export function useUpdateCheck(updatesEnabled: boolean) {
  const [state, setStateValue] = useState<UpdateState>(initialUpdateState);
  const stateRef = useRef(state);
  const inFlight = useRef(false);
  const enabledRef = useRef(updatesEnabled);
  enabledRef.current = updatesEnabled;

  const setState = useCallback((next: UpdateState) => {
    stateRef.current = next;
    setStateValue(next);
  }, []);

  const startCheck = useCallback(
    (automatic: boolean) => {
      if (!enabledRef.current) {
        setState({ name: 'disabled', message: '' });
        return;
      }
      const current = stateRef.current.name;
      if (inFlight.current || current === 'available' || current === 'installing') return;
      inFlight.current = true;
      setState({ name: 'checking', message: 'Checking for updates' });
      hostBridge.checkApplicationUpdate(automatic).then(
        (answer) => {
          const { state: next, waiting } = afterCheckStart(answer);
          if (!waiting) {
            inFlight.current = false;
            setState(next);
          }
        },
        (error: unknown) => {
          inFlight.current = false;
          setState(afterCheckFailure(errorMessage(error)));
        },
      );
    },
    [setState],
  );

  const install = useCallback(() => {
    if (!enabledRef.current || stateRef.current.name !== 'available') return;
    setState({ name: 'installing', message: stateRef.current.message });
    hostBridge.installApplicationUpdate().then(
      (answer) => setState(afterInstallAnswer(answer)),
      (error: unknown) => setState(afterInstallFailure(errorMessage(error))),
    );
  }, [setState]);

  // Results arrive as events, whoever started the check.
  useEffect(() => {
    const onResult = (event: CustomEvent<CheckResult>) => {
      if (!event.detail) return;
      inFlight.current = false;
      setState(afterCheckResult(stateRef.current, event.detail, enabledRef.current));
    };
    window.addEventListener('application-update-check-result', onResult);
    return () => window.removeEventListener('application-update-check-result', onResult);
  }, [setState]);

  useEffect(() => {
    if (!updatesEnabled) setState({ name: 'disabled', message: '' });
    else if (stateRef.current.name === 'disabled') setState({ name: 'idle', message: '' });
  }, [updatesEnabled, setState]);

  const onVersionClick = useCallback(() => {
    const name = stateRef.current.name;
    if (name === 'available') install();
    else if (name === 'error') {
      setState({ name: 'idle', message: '' });
      startCheck(false);
    } else if (name === 'idle') startCheck(false);
  }, [install, setState, startCheck]);

  return { state, startCheck, onVersionClick };
}
