import type { PointerEvent as ReactPointerEvent } from 'react';
import { windowCommands } from '../bridge/hostBridge';
import { CloseIcon, MaximizeIcon, MinimizeIcon, SettingsIcon } from './icons';
import { RecentMenu } from './RecentMenu';

export interface TitleBarProps {
  canCancelSave: boolean;
  settingsOpen: boolean;
  onOpen: () => void;
  recent: readonly string[];
  onOpenRecent: (path: string) => void;
  onSave: () => void;
  onSaveAs: () => void;
  onCancelSave: () => void;
  onToggleSettings: () => void;
  /** The document's export menu, after Save As. */
  exportMenu?: React.ReactNode;
}

// Presses on buttons must never reach the bar, or they would start a window drag.
const keepFromBar = (event: ReactPointerEvent) => event.stopPropagation();

export function TitleBar(props: TitleBarProps) {
  const onBarPointerDown = (event: ReactPointerEvent) => {
    if (event.button === 0) void windowCommands.drag();
  };
  const control = (label: string, icon: React.ReactNode, onClick: () => void, extraClass = '') => (
    <button
      type="button"
      className={`titlebar__control ${extraClass}`.trim()}
      aria-label={label}
      title={label}
      onClick={onClick}
    >
      {icon}
    </button>
  );
  return (
    <header className="titlebar" onPointerDown={onBarPointerDown}>
      <div className="titlebar__name">Tavlo</div>
      <nav className="titlebar__menu" onPointerDown={keepFromBar}>
        <button type="button" className="titlebar__menu-item" onClick={props.onOpen}>
          Open
        </button>
        <RecentMenu recent={props.recent} onOpen={props.onOpenRecent} />
        <button type="button" className="titlebar__menu-item" onClick={props.onSave}>
          Save
        </button>
        <button type="button" className="titlebar__menu-item" onClick={props.onSaveAs}>
          Save As
        </button>
        {props.exportMenu}
        {props.canCancelSave && (
          <button type="button" className="titlebar__menu-item titlebar__menu-item--cancel" onClick={props.onCancelSave}>
            Cancel Save
          </button>
        )}
      </nav>
      <div className="titlebar__drag-space" />
      <div className="titlebar__controls" onPointerDown={keepFromBar}>
        {control('Settings', <SettingsIcon />, props.onToggleSettings, props.settingsOpen ? 'titlebar__control--settings titlebar__control--active' : 'titlebar__control--settings')}
        {control('Minimize', <MinimizeIcon />, () => void windowCommands.minimize())}
        {control('Maximize or restore', <MaximizeIcon />, () => void windowCommands.toggleMaximize())}
        {control('Close', <CloseIcon />, () => void windowCommands.close(), 'titlebar__control--close')}
      </div>
    </header>
  );
}
