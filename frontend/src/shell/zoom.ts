export const defaultZoom = 100;

/** The preview zoom after a keyboard step: Ctrl+= and Ctrl+- step by 10 within 50 to 200, Ctrl+0 resets. */
export function zoomAfterKey(zoom: number, command: 'zoom-in' | 'zoom-out' | 'zoom-reset'): number {
  if (command === 'zoom-reset') return defaultZoom;
  return zoomAfterWheel(zoom, command === 'zoom-in' ? -1 : 1);
}

/** The preview zoom after one Ctrl+wheel step: 10 per cent up when the wheel moves away from the user, within 50 to 200. */
export function zoomAfterWheel(zoom: number, deltaY: number): number {
  if (deltaY === 0) return zoom;
  return Math.min(200, Math.max(50, zoom + (deltaY < 0 ? 10 : -10)));
}
