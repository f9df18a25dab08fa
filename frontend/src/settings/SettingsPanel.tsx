// The small settings popover below the title bar.
import { forwardRef, useEffect, useState } from 'react';
import type { Preferences, ThemeName } from '../bridge/records';
import { fontSizeDraft, stepFontSize, type FontSizeEvent } from './fontSizeField';
import { versionButton, type UpdateState } from './updateState';

export interface SettingsPanelProps {
  preferences: Preferences;
  onChange: (change: Partial<Preferences>) => void;
  version: string;
  update: UpdateState;
  onVersionClick: () => void;
}

export const SettingsPanel = forwardRef<HTMLElement, SettingsPanelProps>(function SettingsPanel(props, ref) {
  const { preferences: prefs, onChange, update } = props;
  const button = versionButton(update, props.version);
  const busy = update.name === 'checking' || update.name === 'installing';
  const unconfigured = update.name === 'unconfigured';
  const [fontDraft, setFontDraft] = useState(() => fontSizeDraft(prefs.fontSize));
  const fontEvent = (event: FontSizeEvent) => {
    const step = stepFontSize(fontDraft, event);
    setFontDraft(step.draft);
    if (step.commit !== undefined) onChange({ fontSize: step.commit });
  };
  useEffect(() => {
    setFontDraft((draft) => stepFontSize(draft, { kind: 'external', size: prefs.fontSize }).draft);
  }, [prefs.fontSize]);
  const checkbox = (
    label: string,
    key: 'wordWrap' | 'previewSync' | 'autoReloadExternalChanges' | 'checkForUpdates',
    disabled = false,
  ) => (
    <label className="settings-popover__check">
      <input
        type="checkbox"
        checked={prefs[key]}
        disabled={disabled}
        onChange={(event) => onChange({ [key]: event.target.checked })}
      />
      {' ' + label}
    </label>
  );
  return (
    <aside className="settings-popover popover-surface" ref={ref} aria-label="Settings">
      <label className="settings-popover__row">
        <span>Theme</span>
        <select
          value={prefs.theme}
          onChange={(event) => onChange({ theme: (event.target.value === 'light' ? 'light' : 'dark') as ThemeName })}
        >
          <option value="dark">Dark+</option>
          <option value="light">Light+</option>
        </select>
      </label>
      <label className="settings-popover__row">
        <span>Editor font size</span>
        <input
          type="number"
          min={10}
          max={32}
          value={fontDraft.text}
          onChange={(event) => fontEvent({ kind: 'type', text: event.target.value })}
          onBlur={() => fontEvent({ kind: 'commit' })}
          onKeyDown={(event) => {
            if (event.key === 'Enter') fontEvent({ kind: 'commit' });
          }}
        />
      </label>
      <div className="settings-popover__row">
        <span>Preview zoom</span>
        <span className="settings-popover__zoom">
          <span className="settings-popover__zoom-value">{prefs.previewZoom}%</span>
          <button
            type="button"
            className="settings-popover__reset"
            disabled={prefs.previewZoom === 100}
            title="Reset the preview zoom to 100% (Ctrl+0 in the preview)"
            onClick={() => onChange({ previewZoom: 100 })}
          >
            Reset
          </button>
        </span>
      </div>
      {checkbox('Word wrap', 'wordWrap')}
      {checkbox('Preview scroll sync', 'previewSync')}
      {checkbox('Autoreload external changes', 'autoReloadExternalChanges')}
      {checkbox('Check for updates', 'checkForUpdates', unconfigured)}
      <div className="settings-statusbar">
        {button.text !== '' && (
          <button
            type="button"
            className={`settings-statusbar__version settings-statusbar__version--${update.name}`}
            aria-label={button.label}
            title={button.tooltip}
            aria-disabled={button.disabled}
            onClick={props.onVersionClick}
          >
            {button.text}
          </button>
        )}
        {unconfigured && <span className="settings-statusbar__note">{update.message}</span>}
        {busy && (
          <span
            className="settings-statusbar__spinner"
            role="status"
            aria-label={update.name === 'installing' ? 'Starting update installation' : 'Checking for updates'}
          />
        )}
      </div>
    </aside>
  );
});
