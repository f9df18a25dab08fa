// Starts Monaco's editor worker from its source text. The page may start
// workers only from blob: and data: URLs, so the source is part of app.js.
import workerSource from 'virtual:editor-worker-source';
import { reportRuntimeEvent } from '../bridge/hostBridge';

interface MonacoEnvironmentLike {
  getWorker(workerId: string, label: string): Worker;
}

let workerBlob: Blob | undefined;

function blobOfSource(): Blob {
  if (workerBlob === undefined) {
    // The worker revokes its own URL as its first statement: the URL is needed
    // only to start it, and every request makes a fresh one.
    workerBlob = new Blob(['URL.revokeObjectURL(self.location.href);\n', workerSource], {
      type: 'text/javascript;charset=utf-8',
    });
  }
  return workerBlob;
}

function startWorker(label: string): Worker {
  try {
    const url = URL.createObjectURL(blobOfSource());
    const worker = new Worker(url, { name: label });
    worker.addEventListener('error', () => URL.revokeObjectURL(url));
    return worker;
  } catch {
    return new Worker('data:text/javascript;charset=utf-8,' + encodeURIComponent(workerSource), { name: label });
  }
}

export function installWorkerFactory(): void {
  (self as unknown as { MonacoEnvironment: MonacoEnvironmentLike }).MonacoEnvironment = {
    // Every language gets the plain editor worker: no language service runs in a worker here.
    getWorker(_workerId: string, label: string): Worker {
      const worker = startWorker(label);
      worker.addEventListener('error', (event: ErrorEvent) => {
        reportRuntimeEvent('monaco-worker-error', event.message ?? '');
      });
      reportRuntimeEvent('monaco-worker-created', 'editor');
      return worker;
    },
  };
}
