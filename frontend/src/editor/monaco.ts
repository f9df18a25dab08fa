// The parts of Monaco the page uses: the editor core, the contributions the
// editors rely on (find and replace, folding, clipboard, editing commands)
// and the languages' tokenisers. Importing the full editor would add language
// services and workers we never start.
//
// Only the editor panes import this (through ./panes), and the shell loads
// them after its first frame: Monaco's evaluation stays out of the start.
import * as monaco from 'monaco-editor/editor/editor.api.js';

import 'monaco-editor/editor/browser/coreCommands.js';
import 'monaco-editor/editor/contrib/clipboard/browser/clipboard.js';
import 'monaco-editor/features/find/register.js';
import 'monaco-editor/editor/contrib/folding/browser/folding.js';
import 'monaco-editor/editor/contrib/bracketMatching/browser/bracketMatching.js';
import 'monaco-editor/editor/contrib/comment/browser/comment.js';
import 'monaco-editor/editor/contrib/cursorUndo/browser/cursorUndo.js';
import 'monaco-editor/editor/contrib/dnd/browser/dnd.js';
import 'monaco-editor/editor/contrib/indentation/browser/indentation.js';
import 'monaco-editor/editor/contrib/lineSelection/browser/lineSelection.js';
import 'monaco-editor/editor/contrib/linesOperations/browser/linesOperations.js';
import 'monaco-editor/editor/contrib/multicursor/browser/multicursor.js';
import 'monaco-editor/editor/contrib/smartSelect/browser/smartSelect.js';
import 'monaco-editor/editor/contrib/tokenization/browser/tokenization.js';
import 'monaco-editor/editor/contrib/wordHighlighter/browser/wordHighlighter.js';
import 'monaco-editor/editor/contrib/wordOperations/browser/wordOperations.js';
import 'monaco-editor/editor/contrib/caretOperations/browser/caretOperations.js';
import 'monaco-editor/editor/common/standaloneStrings.js';
import 'monaco-editor-css/base/browser/ui/codicons/codicon/codicon.css';
import 'monaco-editor-css/base/browser/ui/codicons/codicon/codicon-modifiers.css';

// Every language Monaco defines, for fenced code blocks. Each registration
// is only a name and a loader: a language's grammar is evaluated when a
// block first uses it. Batch and PowerShell are registered by the set-up
// with extended grammars of their own.
import.meta.glob(
  [
    '/node_modules/monaco-editor/esm/vs/languages/definitions/*/register.js',
    '!/node_modules/monaco-editor/esm/vs/languages/definitions/{bat,powershell}/register.js',
  ],
  { eager: true },
);

export { monaco };
