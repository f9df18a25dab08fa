// The update controls' state machine, kept free of React so it can be tested.
import type { CheckResult, InstallResult, UpdateCheckStartResult } from '../bridge/records';

/** `unconfigured`: the build's updater trusts no release key, so there is nothing to check for, ever. */
export type UpdateStateName = 'idle' | 'checking' | 'available' | 'installing' | 'error' | 'disabled' | 'unconfigured';

export interface UpdateState {
  name: UpdateStateName;
  message: string;
}

export const initialUpdateState: UpdateState = { name: 'idle', message: '' };

/** How the host refuses update requests in a build without a release key. */
export const hostNotSetUpMessage = 'updates are not set up for this build';
export const notSetUpText = 'Updates are not set up for this build';
export const unconfiguredState: UpdateState = { name: 'unconfigured', message: notSetUpText };

/** What the check's start answer turns the state into; `waiting` while a result event is due. */
export function afterCheckStart(answer: UpdateCheckStartResult | null): { state: UpdateState; waiting: boolean } {
  if (answer?.ok) {
    return answer.started
      ? { state: { name: 'checking', message: 'Checking for updates' }, waiting: true }
      : { state: { name: 'idle', message: '' }, waiting: false };
  }
  const message = answer?.message ?? '';
  if (message === 'updater is disabled') return { state: { name: 'disabled', message: '' }, waiting: false };
  if (message === hostNotSetUpMessage) return { state: unconfiguredState, waiting: false };
  return { state: { name: 'error', message: message !== '' ? message : 'Failed to start update check' }, waiting: false };
}

export function afterCheckFailure(reason: string): UpdateState {
  return { name: 'error', message: 'Update check failed: ' + reason };
}

export function afterCheckResult(current: UpdateState, result: CheckResult, updatesEnabled: boolean): UpdateState {
  if (!updatesEnabled) return { name: 'disabled', message: '' };
  if (result.ok && result.updateAvailable) return { name: 'available', message: 'Update available' };
  if (!result.ok) return { name: 'error', message: result.message ? 'Update check: ' + result.message : current.message };
  return { name: 'idle', message: 'Application is up to date' };
}

export function afterInstallAnswer(answer: InstallResult | null): UpdateState {
  if (!answer?.ok) {
    const message = answer?.message ?? '';
    return { name: 'available', message: message !== '' ? message : 'Failed to start update installation' };
  }
  return { name: 'installing', message: 'Starting update installation' };
}

export function afterInstallFailure(reason: string): UpdateState {
  return { name: 'available', message: 'Update installation failed: ' + reason };
}

export interface VersionButton {
  text: string;
  label: string;
  tooltip: string;
  disabled: boolean;
}

export function versionButton(state: UpdateState, version: string): VersionButton {
  let text = version;
  let label = 'Application version ' + version;
  if (state.name === 'error') {
    text = 'Update error';
    label = 'Retry update check';
  } else if (state.name === 'available' || state.name === 'installing') {
    text = 'Install update';
    label = 'Install update';
  }
  return {
    text,
    label,
    tooltip: state.message !== '' ? state.message : label,
    disabled:
      state.name === 'disabled' || state.name === 'unconfigured' || state.name === 'checking' || state.name === 'installing',
  };
}

/** The font size an entry of the number field stands for. */
export function fontSizeFromField(entry: string): number {
  const n = Number.parseInt(entry, 10);
  if (!Number.isFinite(n)) return 10;
  return Math.min(32, Math.max(10, n));
}
