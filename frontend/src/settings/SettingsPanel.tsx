// The small settings popover below the title bar.
import { forwardRef, useEffect, useState } from 'react';
import type { Preferences, ThemeName } from '../bridge/records';
import { fontSizeFromField, versionButton, type UpdateState } from './updateState';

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
  const checkbox = (label: string, key: 'wordWrap' | 'previewSync' | 'autoReloadExternalChanges' | 'checkForUpdates') => (
    <label className="settings-popover__check">
      <input type="checkbox" checked={prefs[key]} onChange={(event) => onChange({ [key]: event.target.checked })} />
      {' ' + label}
    </label>
  );
  return (
    <aside className="settings-popover" ref={ref} aria-label="Settings">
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
        <FontSizeField value={prefs.fontSize} onCommit={(fontSize) => onChange({ fontSize })} />
      </label>
      {checkbox('Word wrap', 'wordWrap')}
      {checkbox('Preview scroll sync', 'previewSync')}
      {checkbox('Autoreload external changes', 'autoReloadExternalChanges')}
      {checkbox('Check for updates', 'checkForUpdates')}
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

/**
 * The number is taken when it is committed (Enter, the field's arrows, or
 * leaving the field): clamping each keystroke would turn the "2" of "20" into 10.
 */
function FontSizeField({ value, onCommit }: { value: number; onCommit: (fontSize: number) => void }) {
  const [entry, setEntry] = useState(String(value));
  useEffect(() => setEntry(String(value)), [value]);
  const commit = (text: string) => {
    const fontSize = fontSizeFromField(text);
    setEntry(String(fontSize));
    if (fontSize !== value) onCommit(fontSize);
  };
  return (
    <input
      type="number"
      min={10}
      max={32}
      value={entry}
      onChange={(event) => {
        setEntry(event.target.value);
        // The spin buttons and arrow keys step within the range: those changes are complete at once.
        const native = event.nativeEvent as InputEvent;
        if (native.inputType === undefined || native.inputType === 'insertReplacementText') commit(event.target.value);
      }}
      onBlur={(event) => commit(event.target.value)}
      onKeyDown={(event) => {
        if (event.key === 'Enter') commit(event.currentTarget.value);
      }}
    />
  );
}
