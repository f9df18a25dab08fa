// Everything that needs Monaco, evaluated together when the shell first shows
// an editor, a preview or a log (see lazyPanes.tsx). The set-up runs once,
// after the modules below and before any of their components renders.
import { setUpMonaco } from './monacoSetup';

export { MarkdownEditor } from './MarkdownEditor';
export { MarkdownPreview } from '../preview/MarkdownPreview';
export { LogViewer } from '../logs/LogViewer';

setUpMonaco();
