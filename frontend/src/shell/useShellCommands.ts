// The shell's commands, as the shortcuts and the bars ask for them: tabs,
// opening and saving, the view mode, the preview's zoom, the outline, and find
// (handed on).
import { useCallback } from 'react';
import { errorMessage } from '../bridge/hostBridge';
import type { ViewMode } from '../bridge/records';
import { isLogDocument } from './documents';
import type { ShortcutCommand } from './shortcuts';
import type { Documents } from './useDocuments';
import type { FindCommand } from './useFindCommands';
import type { ZoomCommand } from './usePreviewZoom';

export interface CommandTargets {
  setViewMode: (mode: ViewMode) => void;
  zoom: (command: ZoomCommand) => void;
  runFind: (command: FindCommand) => void;
  focusActiveEditor: () => void;
  setStatus: (message: string) => void;
  toggleOutline: () => void;
}

export function useShellCommands(docs: Documents, targets: CommandTargets) {
  const { lifecycle, docsRef, activeIdRef, activate, activeNow } = docs;
  const { setViewMode, zoom, runFind, focusActiveEditor, setStatus, toggleOutline } = targets;

  const closeTab = useCallback(
    (id: string) => {
      lifecycle
        .close(id)
        .then(focusActiveEditor)
        .catch((error: unknown) => setStatus(errorMessage(error)));
    },
    [lifecycle, setStatus, focusActiveEditor],
  );

  const saveActive = useCallback((saveAs: boolean) => void lifecycle.save(activeNow().id, saveAs), [lifecycle, activeNow]);

  // Logs are shown in the editor pane alone.
  const setViewModeFor = useCallback(
    (next: ViewMode) => {
      if (isLogDocument(activeNow()) && next !== 'editor') return;
      setViewMode(next);
    },
    [activeNow, setViewMode],
  );

  const openRecent = useCallback((path: string) => void lifecycle.openPath(path), [lifecycle]);

  const runCommand = useCallback(
    (command: ShortcutCommand) => {
      switch (command) {
        case 'new-document':
          lifecycle.newDocument();
          break;
        case 'next-tab':
        case 'previous-tab': {
          const docs = docsRef.current;
          const at = docs.findIndex((d) => d.id === activeIdRef.current);
          const step = command === 'next-tab' ? 1 : -1;
          if (docs.length > 1) activate(docs[(at + step + docs.length) % docs.length].id);
          break;
        }
        case 'close-tab':
          closeTab(activeIdRef.current);
          break;
        case 'zoom-in':
        case 'zoom-out':
        case 'zoom-reset':
          zoom(command);
          break;
        case 'open-document':
          void lifecycle.openCommand();
          break;
        case 'save':
        case 'save-as':
          saveActive(command === 'save-as');
          break;
        case 'show-split':
          setViewModeFor('split');
          break;
        case 'show-preview':
          setViewModeFor('preview');
          break;
        case 'show-outline':
          toggleOutline();
          break;
        default:
          runFind(command);
      }
    },
    [lifecycle, docsRef, activeIdRef, activate, closeTab, zoom, saveActive, setViewModeFor, runFind, toggleOutline],
  );

  return { closeTab, saveActive, setViewModeFor, openRecent, runCommand };
}
