// Entry of the render worker: markdown-it runs here, away from the page's
// thread, so that parsing a long document never holds up a key.
import { RenderSession, type BlockUpdate, type RenderRequest } from './renderSession';

interface WorkerScope {
  onmessage: ((event: MessageEvent<RenderRequest>) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
}

const scope = self as unknown as WorkerScope;
const session = new RenderSession();

const post = (update: BlockUpdate) => scope.postMessage(update, [update.lines.buffer, update.lineCounts.buffer]);

scope.onmessage = (event) => {
  const head = session.head(event.data);
  if (head) post(head);
  post(session.render(event.data, head !== undefined));
};
