// What the viewer tells the user when another program replaced, shortened
// or rewrote the log it shows.
import type { LogInfo } from '../bridge/records';

/** The notice for the outside change absorbed at the info's revision, or null when there was none. */
export function outsideChangeNotice(info: LogInfo): string | null {
  if (info.changeRevision !== info.revision) return null;
  switch (info.change) {
    case 'rotated':
      return `${info.name} was rotated — showing the new file`;
    case 'truncated':
      return `${info.name} was truncated`;
    case 'rewritten':
      return `${info.name} was rewritten by another program`;
    default:
      return null;
  }
}
