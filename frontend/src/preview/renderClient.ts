// The page's side of the render worker. One text is parsed at a time; a text
// that arrives meanwhile waits, and only the newest waiting text is sent. An
// answer for a text that has been overtaken by a newer one is dropped
// unapplied: the page never spends time on a preview nobody will see.
import workerSource from 'virtual:render-worker-source';
import { RenderSession, type BlockUpdate, type RenderRequest } from './renderSession';

export interface RenderChannel {
  /** Asks for the preview of `text`; `onUpdate` receives it unless a newer text overtakes it. */
  render(text: string): void;
  /** The update the page now shows; the next answer is a change against it. */
  applied(id: number): void;
  /** Asks again for the last text, answered as a whole list (the page lost what it showed). */
  resend(): void;
  dispose(): void;
}

// The page may start workers only from blob: and data: URLs.
function startWorker(): Worker {
  try {
    const url = URL.createObjectURL(
      new Blob(['URL.revokeObjectURL(self.location.href);\n', workerSource], { type: 'text/javascript;charset=utf-8' }),
    );
    const worker = new Worker(url, { name: 'markdown-render' });
    worker.addEventListener('error', () => URL.revokeObjectURL(url));
    return worker;
  } catch {
    return new Worker('data:text/javascript;charset=utf-8,' + encodeURIComponent(workerSource), {
      name: 'markdown-render',
    });
  }
}

export function openRenderChannel(onUpdate: (update: BlockUpdate) => void): RenderChannel {
  let nextId = 1;
  let shown = 0;
  let running = false;
  let waiting: string | undefined;
  let lastText: string | undefined;
  let disposed = false;
  // Headings of an answer dropped for a newer text: the next answer may not repeat them.
  let carried: BlockUpdate['headings'];

  let worker: Worker | undefined;
  let local: RenderSession | undefined;
  try {
    worker = startWorker();
  } catch {
    local = new RenderSession();
  }

  const send = (text: string) => {
    running = true;
    const request: RenderRequest = { id: nextId++, text, base: shown };
    if (worker) {
      worker.postMessage(request);
    } else {
      // Without a worker the page parses, a task later so that the caller's render completes first.
      const session = local!;
      setTimeout(() => {
        const head = session.head(request);
        if (!head) {
          receive(session.render(request));
          return;
        }
        receive(head);
        setTimeout(() => receive(session.render(request, true)), 0);
      }, 0);
    }
  };

  const receive = (update: BlockUpdate) => {
    if (disposed) return;
    // A head is worth showing only while its text is still the newest; the whole follows either way.
    if (update.partial) {
      if (waiting === undefined) onUpdate(update);
      return;
    }
    running = false;
    if (waiting !== undefined) {
      const text = waiting;
      waiting = undefined;
      carried = update.headings ?? carried;
      send(text);
      return;
    }
    if (update.headings === undefined && carried !== undefined) update.headings = carried;
    carried = undefined;
    onUpdate(update);
  };

  if (worker) {
    worker.onmessage = (event: MessageEvent<BlockUpdate>) => receive(event.data);
    worker.onerror = (event) => {
      // A worker that cannot run (refused by the page's policy, say) leaves the parsing to the page.
      event.preventDefault();
      worker?.terminate();
      worker = undefined;
      local = new RenderSession();
      shown = 0;
      running = false;
      const text = waiting ?? lastText;
      waiting = undefined;
      if (text !== undefined) send(text);
    };
  }

  return {
    render(text: string) {
      if (disposed || text === lastText) return;
      lastText = text;
      if (running) waiting = text;
      else send(text);
    },
    applied(id: number) {
      shown = id;
    },
    resend() {
      if (disposed || lastText === undefined) return;
      shown = 0;
      if (running) waiting = lastText;
      else send(lastText);
    },
    dispose() {
      disposed = true;
      worker?.terminate();
    },
  };
}
