// The preferences: loaded from the host once, saved back on every change.
// The view mode and the split live beside them as state of their own, since
// they change often and the split is saved only once it has rested.
import { useEffect, useRef, useState } from 'react';
import { hostBridge } from '../bridge/hostBridge';
import type { Preferences, ViewMode } from '../bridge/records';
import { defaultPreferences, normalizePreferences } from './documents';

export function usePreferences() {
  const [preferences, setPreferences] = useState<Preferences>(defaultPreferences);
  const [loaded, setLoaded] = useState(false);
  const [updatesSetUp, setUpdatesSetUp] = useState(true);
  const [viewMode, setViewMode] = useState<ViewMode>('split');
  const [split, setSplit] = useState(50);
  // The split is saved only once it has rested for 300 ms: a moving splitter changes it constantly.
  const [settledSplit, setSettledSplit] = useState(50);
  const [version, setVersion] = useState('');
  // The preferences as the settings file holds them (JSON), once known.
  const saved = useRef<string | null>(null);
  const preferencesRef = useRef<Preferences>(defaultPreferences);
  preferencesRef.current = preferences;

  useEffect(() => {
    hostBridge.version().then(setVersion, () => undefined);
    hostBridge
      .getPreferences()
      .then((host) => {
        const prefs = normalizePreferences(host);
        setUpdatesSetUp(host.updatesSetUp !== false);
        saved.current = JSON.stringify({ ...prefs, viewMode: prefs.viewMode, split: prefs.split });
        setPreferences(prefs);
        setViewMode(prefs.viewMode);
        setSplit(prefs.split);
        setSettledSplit(prefs.split);
      })
      .catch(() => undefined)
      .finally(() => setLoaded(true));
  }, []);

  useEffect(() => {
    const timer = window.setTimeout(() => setSettledSplit(split), 300);
    return () => window.clearTimeout(timer);
  }, [split]);

  // Every change is saved once the preferences were loaded. A record equal to
  // the one loaded or last saved is not written again: a start alone leaves
  // the settings file as it was.
  useEffect(() => {
    if (!loaded) return;
    const record = { ...preferences, viewMode, split: settledSplit };
    const text = JSON.stringify(record);
    if (text === saved.current) return;
    saved.current = text;
    void hostBridge.savePreferences(record);
  }, [preferences, viewMode, settledSplit, loaded]);

  return {
    preferences,
    /** The preferences as of now, for code that runs between renders. */
    preferencesRef,
    setPreferences,
    loaded,
    updatesSetUp,
    viewMode,
    setViewMode,
    split,
    setSplit,
    version,
  };
}
