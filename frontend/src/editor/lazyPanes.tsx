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

// Evaluating the panes holds the page for most of a second, and a bridge
// reply that arrives meanwhile waits for it: a first screen that is being
// read holds them back until it is shown, for a moment at most.
let held: Promise<unknown> = Promise.resolve();
let release: (() => void) | undefined;
const longestHold = 400;

/** Holds the panes back until the returned function is called, or for a moment at most. */
function holdPanes(): () => void {
  if (loading) return () => undefined;
  if (!release) {
    const until = new Promise<void>((resolve) => (release = resolve));
    held = Promise.race([until, new Promise((resolve) => setTimeout(resolve, longestHold))]);
  }
  return release ?? (() => undefined);
}

export function loadPanes(): Promise<Panes> {
  loading ??= held
    .then(afterNextPaint)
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
  // Made during the first render, before the panes' own effect asks for them.
  const [open] = useState(() => (loaded === undefined ? holdPanes() : () => undefined));
  const onShown = useCallback(() => open(), [open]);
  const { onFirstWindow: reportFirstWindow } = props;
  const onFirstWindow = useCallback(() => {
    reportFirstWindow?.();
    // Taken away after the frame with the editor's lines is painted.
    requestAnimationFrame(() => setTimeout(() => setFirstScreen(false), 0));
  }, [reportFirstWindow]);
  return (
    <>
      {panes && createElement(panes.LogViewer, { ...props, onFirstWindow })}
      {firstScreen && (
        <LogFirstScreen
          info={props.info}
          theme={props.theme}
          fontSize={props.fontSize}
          wordWrap={props.wordWrap}
          onShown={onShown}
        />
      )}
    </>
  );
}
