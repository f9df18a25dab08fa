// Entry of the render worker: markdown-it runs here, away from the page's
// thread, so that parsing a long document never holds up a key.
import { RenderSession, type RenderRequest } from './renderSession';

interface WorkerScope {
  onmessage: ((event: MessageEvent<RenderRequest>) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
}

const scope = self as unknown as WorkerScope;
const session = new RenderSession();

scope.onmessage = (event) => {
  const update = session.render(event.data);
  scope.postMessage(update, [update.lines.buffer, update.lineCounts.buffer]);
};
