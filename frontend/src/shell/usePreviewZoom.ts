// The preview's zoom, a preference changed by Ctrl+=, Ctrl+-, Ctrl+0 and
// Ctrl+wheel over the preview. Ctrl+wheel never zooms the page itself.
import { useCallback, useEffect, type Dispatch, type SetStateAction } from 'react';
import type { Preferences } from '../bridge/records';
import { zoomAfterKey, zoomAfterWheel } from './zoom';

export type ZoomCommand = 'zoom-in' | 'zoom-out' | 'zoom-reset';

export function usePreviewZoom(setPreferences: Dispatch<SetStateAction<Preferences>>): (command: ZoomCommand) => void {
  const setZoom = useCallback(
    (next: (zoom: number) => number) =>
      setPreferences((prefs) => {
        const zoom = next(prefs.previewZoom);
        return zoom === prefs.previewZoom ? prefs : { ...prefs, previewZoom: zoom };
      }),
    [setPreferences],
  );

  useEffect(() => {
    const onWheel = (event: WheelEvent) => {
      if (!event.ctrlKey) return;
      event.preventDefault();
      const target = event.target instanceof Element ? event.target : null;
      if (!target?.closest('.markdown-preview')) return;
      setZoom((zoom) => zoomAfterWheel(zoom, event.deltaY));
    };
    window.addEventListener('wheel', onWheel, { passive: false });
    return () => window.removeEventListener('wheel', onWheel);
  }, [setZoom]);

  return useCallback((command: ZoomCommand) => setZoom((zoom) => zoomAfterKey(zoom, command)), [setZoom]);
}
