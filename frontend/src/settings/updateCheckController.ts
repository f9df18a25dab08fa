// Update checks and installation as the settings panel drives them: one check
// at a time, results that arrive as events whoever started the check, and an
// automatic check whenever the panel opens. A build whose updater cannot
// accept any release asks the host for nothing at all.
import { errorMessage } from '../bridge/hostBridge';
import type { CheckResult, InstallResult, UpdateCheckStartResult } from '../bridge/records';
import {
  afterCheckFailure,
  afterCheckResult,
  afterCheckStart,
  afterInstallAnswer,
  afterInstallFailure,
  initialUpdateState,
  unconfiguredState,
  type UpdateState,
} from './updateState';

export interface UpdateHost {
  checkApplicationUpdate(automatic: boolean): Promise<UpdateCheckStartResult>;
  installApplicationUpdate(): Promise<InstallResult>;
}

export class UpdateCheckController {
  state: UpdateState = initialUpdateState;
  private inFlight = false;
  private enabled: boolean;
  /** Until the host says otherwise, updates are taken to be set up. */
  private setUp = true;

  constructor(
    private readonly host: UpdateHost,
    enabled: boolean,
    private readonly changed: (state: UpdateState) => void,
  ) {
    this.enabled = enabled;
  }

  private set(next: UpdateState): void {
    this.state = next;
    this.changed(next);
  }

  setEnabled(enabled: boolean): void {
    this.enabled = enabled;
    // Without a release key the switch changes nothing: there is still nothing to check.
    if (!this.setUp) return;
    if (!enabled) this.set({ name: 'disabled', message: '' });
    else if (this.state.name === 'disabled') this.set({ name: 'idle', message: '' });
  }

  /** What the host said about the build: false when no update can ever be found. */
  setSetUp(setUp: boolean): void {
    if (setUp === this.setUp) return;
    this.setUp = setUp;
    if (!setUp) this.set(unconfiguredState);
    else this.set(this.enabled ? initialUpdateState : { name: 'disabled', message: '' });
  }

  /** The panel opened: look for an update without being asked. */
  panelOpened(): void {
    this.startCheck(true);
  }

  startCheck(automatic: boolean): void {
    if (!this.setUp) {
      this.set(unconfiguredState);
      return;
    }
    if (!this.enabled) {
      this.set({ name: 'disabled', message: '' });
      return;
    }
    const current = this.state.name;
    // One check at a time, and none while an update waits to be installed.
    if (this.inFlight || current === 'available' || current === 'installing') return;
    this.inFlight = true;
    this.set({ name: 'checking', message: 'Checking for updates' });
    this.host.checkApplicationUpdate(automatic).then(
      (answer) => {
        const { state: next, waiting } = afterCheckStart(answer);
        if (!waiting) {
          this.inFlight = false;
          // The host knows better than the page did: ask it nothing more.
          if (next.name === 'unconfigured') this.setUp = false;
          this.set(next);
        }
      },
      (error: unknown) => {
        this.inFlight = false;
        this.set(afterCheckFailure(errorMessage(error)));
      },
    );
  }

  /** The result event of a check, whoever started it. */
  onResult(result: CheckResult): void {
    this.inFlight = false;
    this.set(afterCheckResult(this.state, result, this.enabled));
  }

  install(): void {
    if (!this.setUp || !this.enabled || this.state.name !== 'available') return;
    this.set({ name: 'installing', message: this.state.message });
    this.host.installApplicationUpdate().then(
      (answer) => this.set(afterInstallAnswer(answer)),
      (error: unknown) => this.set(afterInstallFailure(errorMessage(error))),
    );
  }

  onVersionClick(): void {
    const name = this.state.name;
    if (name === 'available') this.install();
    else if (name === 'error') {
      this.set({ name: 'idle', message: '' });
      this.startCheck(false);
    } else if (name === 'idle') this.startCheck(false);
  }
}
