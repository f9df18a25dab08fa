// The editor, preview and log panes, evaluated after the shell's first frame.
//
// They bring Monaco, markdown-it and the preview: most of app.js, and most of
// the time between the script's arrival and a painted window. The shell
// paints its frame first; the panes appear a moment later in the same
// places. The code stays inside app.js: the bundler keeps a dynamically
// imported module as a function that runs on the first import().
//
// Not React.lazy: a lazy component suspends on its first render even when its
// module is already loaded, and the first log opened would blank its pane for
// a moment. Here a pane renders at once whenever the modules are in.
import {
  createElement,
  useCallback,
  useEffect,
  useState,
  type ComponentPropsWithRef,
  type ElementType,
} from 'react';
import { LogFirstScreen } from '../logs/LogFirstScreen';
import { startFileOf } from '../shell/documents';

/** The first lines the host sent with the page, for the log the window was started on. */
function startLinesFor(path: string): string[] | undefined {
  const start = startFileOf(window.__tavloStartFile);
  return start?.log && start.path === path ? start.lines : undefined;
}

type Panes = typeof import('./panes');

let loaded: Panes | undefined;
let loading: Promise<Panes> | undefined;

// Resolves after the browser has painted the frame being prepared now:
// animation frame callbacks run just before a paint, a task queued from one
// runs after it. A page that is not shown (a window started minimised) gets
// no animation frames; its panes load after a short wait instead.
function afterNextPaint(): Promise<void> {
  return new Promise((resolve) => {
    requestAnimationFrame(() => setTimeout(resolve, 0));
    setTimeout(resolve, 250);
  });
}

export function loadPanes(): Promise<Panes> {
  loading ??= afterNextPaint()
    .then(() => import('./panes'))
    .then((panes) => (loaded = panes));
  return loading;
}

function usePanes(): Panes | undefined {
  const [panes, setPanes] = useState(loaded);
  useEffect(() => {
    if (panes) return;
    let live = true;
    loadPanes().then(
      (p) => live && setPanes(p),
      (error: unknown) => {
        // Without its panes the page cannot work: let the host's error
        // reporting see why, as it would for a failure at start.
        setTimeout(() => {
          throw error;
        });
      },
    );
    return () => {
      live = false;
    };
  }, [panes]);
  return panes;
}

function lazyPane<C extends ElementType>(name: string, pick: (panes: Panes) => C) {
  function LazyPane(props: ComponentPropsWithRef<C>) {
    const panes = usePanes();
    return panes ? createElement(pick(panes), props) : null;
  }
  LazyPane.displayName = name;
  return LazyPane;
}

export const MarkdownEditor = lazyPane('MarkdownEditor', (p) => p.MarkdownEditor);
export const MarkdownPreview = lazyPane('MarkdownPreview', (p) => p.MarkdownPreview);

type LogViewerProps = ComponentPropsWithRef<Panes['LogViewer']>;

/**
 * The log viewer; a log shown before its code is in gets its first lines
 * drawn at once, over the pane, until the viewer has drawn its own.
 */
export function LogViewer(props: LogViewerProps) {
  const panes = usePanes();
  // Only a viewer that had to wait for its code: later ones draw as fast as this would.
  const [firstScreen, setFirstScreen] = useState(() => loaded === undefined);
  const { onFirstWindow: reportFirstWindow } = props;
  const onFirstWindow = useCallback(() => {
    reportFirstWindow?.();
    // Gone in the frame that draws the editor's lines: the editor draws on
    // the next animation frame, and this commit lands before it.
    setFirstScreen(false);
  }, [reportFirstWindow]);
  return (
    <>
      {panes && createElement(panes.LogViewer, { ...props, onFirstWindow })}
      {firstScreen && (
        <LogFirstScreen
          handle={props.info.handle}
          lines={startLinesFor(props.info.path)}
          size={props.info.size}
          theme={props.theme}
          fontSize={props.fontSize}
          wordWrap={props.wordWrap}
        />
      )}
    </>
  );
}
