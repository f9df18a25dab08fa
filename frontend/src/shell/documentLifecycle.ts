// Opening, saving, closing and reloading documents. Results of host calls are
// applied to the document list current when they arrive, matching documents
// by id (and path where it matters), so a tab closed meanwhile is not revived.
import { errorMessage, hostBridge, windowCommands } from '../bridge/hostBridge';
import type { DropItem, MarkdownFile, Preferences } from '../bridge/records';
import {
  DocumentCounter,
  isDirty,
  isLogDocument,
  isLogPath,
  isMarkdownName,
  settleStartDocument,
  type EditorDocument,
} from './documents';

export interface RunningLogSave {
  handle: number;
  job: number;
}

/** What the lifecycle needs from the shell. */
export interface ShellAccess {
  documents(): EditorDocument[];
  setDocuments(update: (docs: EditorDocument[]) => EditorDocument[]): void;
  activeId(): string;
  activate(id: string): void;
  preferences(): Preferences;
  /** A status message about a document (the active one when none is named). */
  setStatus(message: string, docId?: string): void;
  setRunningSave(save: RunningLogSave | null | ((current: RunningLogSave | null) => RunningLogSave | null)): void;
  /** Log viewer of the active document, when one is shown. */
  activeLogViewer(): LogViewerControl | null;
  mounted(): boolean;
  /**
   * Brings the recovery journal up to date. Called before a save, so that a
   * kill between the save and the journal's drop leaves the saved text there,
   * never an older one.
   */
  flushRecovery?(): Promise<void>;
}

export interface LogViewerControl {
  flush(): Promise<void>;
  setSaving(saving: boolean): void;
}

const delay = (ms: number) => new Promise<void>((resolve) => window.setTimeout(resolve, ms));

export class DocumentLifecycle {
  readonly counter = new DocumentCounter();
  private readonly opening = new Set<string>();
  /** Saves of logs on their way, by handle: a second save waits for the running one. */
  private readonly savingLogs = new Map<number, Promise<boolean>>();
  private readonly handlingChanges = new Set<string>();

  constructor(private readonly shell: ShellAccess) {}

  private update(id: string, change: (doc: EditorDocument) => EditorDocument): void {
    this.shell.setDocuments((docs) => docs.map((doc) => (doc.id === id ? change(doc) : doc)));
  }

  private find(id: string): EditorDocument | undefined {
    return this.shell.documents().find((doc) => doc.id === id);
  }

  newDocument(): void {
    const doc = this.counter.newDocument();
    this.shell.setDocuments((docs) => [...docs, doc]);
    this.shell.activate(doc.id);
  }

  /** Opens a file in a tab; `replaceStart` lets it take the place of the untouched start document. */
  async openDocument(file: MarkdownFile, replaceStart = false): Promise<void> {
    const key = file.path.toLowerCase();
    if (key !== '') {
      const existing = this.shell.documents().find((doc) => doc.path.toLowerCase() === key);
      if (existing) {
        this.shell.activate(existing.id);
        return;
      }
      if (this.opening.has(key)) return;
      this.opening.add(key);
    }
    try {
      const doc = this.counter.fromFile(file);
      if (isLogPath(file.path)) {
        doc.log = await hostBridge.openLog(file.path);
        if (doc.log.encoding === 'utf-16le' || doc.log.encoding === 'utf-16be') doc.logBom = doc.log.encoding;
        // A log just opened has edits only when the host put back those an ended window kept.
        if (doc.log.dirty) doc.recovered = true;
      }
      this.shell.setDocuments((docs) =>
        // Text typed into the start document meanwhile is never replaced.
        replaceStart && docs.length === 1 && docs[0].path === '' && docs[0].content === '' ? [doc] : [...docs, doc],
      );
      this.shell.activate(doc.id);
      if (doc.recovered) this.shell.setStatus(`Recovered unsaved edits of ${doc.name}; save to keep them`, doc.id);
    } finally {
      if (key !== '') this.opening.delete(key);
    }
  }

  /** Opens without letting a failure escape: it goes to the status line. */
  open(file: MarkdownFile, replaceStart = false): void {
    this.openDocument(file, replaceStart).catch((error: unknown) => this.shell.setStatus(errorMessage(error)));
  }

  /** Opens the file the window started with; true when there was one. */
  async openInitial(): Promise<boolean> {
    try {
      const file = await hostBridge.initialFile();
      if (file && this.shell.mounted()) await this.openDocument(file, true);
      return file !== null;
    } catch (error) {
      this.shell.setStatus(errorMessage(error));
      return true;
    } finally {
      // Read, failed or typed into meanwhile: the start document is no longer the file's.
      if (this.shell.mounted()) this.shell.setDocuments(settleStartDocument);
    }
  }

  /** Opens a file by its path (a recent file, a document of the last session); true when it is open. */
  async openPath(path: string, replaceStart = false): Promise<boolean> {
    try {
      const file = await hostBridge.readFile(path);
      if (!this.shell.mounted()) return false;
      await this.openDocument(file, replaceStart);
      return true;
    } catch (error) {
      this.shell.setStatus(`Could not open ${path}: ${errorMessage(error)}`);
      return false;
    }
  }

  async openCommand(): Promise<void> {
    try {
      const file = await hostBridge.openFile();
      if (file) await this.openDocument(file);
    } catch (error) {
      this.shell.setStatus(errorMessage(error));
    }
  }

  handleDrop(item: DropItem): void {
    if (item.kind === 'file') {
      this.open(item.file);
    } else if (item.kind === 'log') {
      this.shell.setStatus('Select the dropped log in the file dialog');
      void this.openCommand();
    } else if (item.kind === 'error') {
      this.shell.setStatus(item.message);
    }
  }

  /** Files dropped on the page itself, when the host's script did not take the drop. */
  async handleDroppedFiles(files: readonly File[]): Promise<void> {
    let logSeen = false;
    for (const file of files) {
      // Only the host can open a log by its path: the page never holds a log's text.
      if (!isMarkdownName(file.name)) {
        if (logSeen) continue;
        logSeen = true;
        this.shell.setStatus('Select the dropped log in the file dialog');
        void this.openCommand();
        continue;
      }
      try {
        const content = await file.text();
        this.open({ path: '', name: file.name, content, modifiedNs: 0 });
      } catch (error) {
        this.shell.setStatus(`Could not read ${file.name}: ${errorMessage(error)}`);
      }
    }
  }

  /** Saves a document; true when it was saved. */
  async save(id: string, saveAs: boolean): Promise<boolean> {
    const doc = this.find(id);
    if (!doc) return false;
    return isLogDocument(doc) ? this.saveLog(doc, saveAs) : this.saveMarkdown(doc, saveAs);
  }

  private async saveMarkdown(doc: EditorDocument, saveAs: boolean): Promise<boolean> {
    try {
      if (!saveAs && doc.path !== '' && !(await this.mayOverwrite(doc))) {
        this.shell.setStatus(`Not saved: ${doc.name} was changed by another application`, doc.id);
        return false;
      }
      await this.shell.flushRecovery?.().catch(() => undefined);
      const written =
        doc.path === '' || saveAs ? await hostBridge.saveFileAs(doc.content) : await hostBridge.saveFile(doc.path, doc.content);
      if (!written) return false;
      // Keys typed while the save was on its way stay: the document then remains dirty.
      this.update(doc.id, (current) => ({
        ...current,
        path: written.path,
        name: written.name,
        content: current.content === doc.content ? written.content : current.content,
        savedContent: written.content,
        modifiedNs: written.modifiedNs,
        savedModifiedNs: written.modifiedNs,
        missing: false,
        recovered: false,
      }));
      this.shell.setStatus('Saved ' + written.name, doc.id);
      return true;
    } catch (error) {
      this.shell.setStatus(errorMessage(error), doc.id);
      return false;
    }
  }

  /** Whether the file on disk is still the one the document holds, or the user lets the save replace it. */
  private async mayOverwrite(doc: EditorDocument): Promise<boolean> {
    const known = doc.savedModifiedNs ?? doc.modifiedNs;
    if (known === 0) return true;
    let state;
    try {
      state = await hostBridge.checkFile(doc.path);
    } catch {
      // Without a look at the file the save itself decides, and reports its own failure.
      return true;
    }
    if (!state.exists || state.modifiedNs === known) return true;
    return hostBridge.confirmOverwrite(doc.name);
  }

  private saveLog(doc: EditorDocument, saveAs: boolean): Promise<boolean> {
    const handle = doc.log?.handle;
    if (handle === undefined) return Promise.resolve(false);
    const running = this.savingLogs.get(handle);
    // Save while saving (the quit question's Save during a Ctrl+S): the answer is the running save's.
    if (running) return saveAs ? Promise.resolve(false) : running;
    const save = this.runLogSave(doc, handle, saveAs);
    this.savingLogs.set(handle, save);
    return save;
  }

  private async runLogSave(doc: EditorDocument, handle: number, saveAs: boolean): Promise<boolean> {
    let failure: string | null = null;
    const viewer = doc.id === this.shell.activeId() ? this.shell.activeLogViewer() : null;
    try {
      viewer?.setSaving(true);
      await viewer?.flush();
      const job = saveAs ? await hostBridge.startLogSaveAs(handle) : await hostBridge.startLogSave(handle);
      if (job === null) return false;
      this.shell.setRunningSave({ handle, job });
      for (;;) {
        const result = await hostBridge.pollLogSave(handle, job);
        if (result.error) throw new Error(result.error);
        if (result.done) {
          const info = result.info;
          if (!info) throw new Error('Saved log metadata is missing');
          this.update(doc.id, (current) => ({
            ...current,
            path: info.path,
            name: info.name,
            modifiedNs: info.modifiedNs,
            log: info,
          }));
          this.shell.setStatus('Saved ' + info.name, doc.id);
          return true;
        }
        const percent = Math.round((result.written / Math.max(1, result.total)) * 100);
        this.shell.setStatus(`Saving ${doc.name}: ${percent}%`, doc.id);
        await delay(100);
      }
    } catch (error) {
      failure = errorMessage(error);
      this.shell.setStatus(failure, doc.id);
      return false;
    } finally {
      this.savingLogs.delete(handle);
      this.shell.setRunningSave((current) => (current?.handle === handle ? null : current));
      if (doc.id === this.shell.activeId()) this.shell.activeLogViewer()?.setSaving(false);
      // A log that could not be saved keeps the user's edits only here: say why where it cannot be
      // missed. Only once the save is over, so that Save As chosen from there can start at once.
      if (failure !== null) hostBridge.showSaveError(doc.name, failure).catch(() => undefined);
    }
  }

  async close(id: string): Promise<void> {
    let doc = this.find(id);
    if (!doc) return;
    if (isDirty(doc)) {
      const answer = await hostBridge.confirmCloseDocument(doc.name);
      if (answer === 'cancel') return;
      // A save that was cancelled or failed keeps the tab, as a save before closing the window does.
      if (answer === 'save' && !(await this.save(id, false))) return;
      doc = this.find(id);
      if (!doc) return;
    }
    if (doc.log) {
      hostBridge.closeLog(doc.log.handle).catch((error: unknown) => this.shell.setStatus(errorMessage(error)));
    }
    const wasActive = this.shell.activeId() === id;
    const docs = this.shell.documents();
    const position = docs.findIndex((d) => d.id === id);
    let remaining = docs.filter((d) => d.id !== id);
    if (remaining.length === 0) remaining = [this.counter.newDocument()];
    this.shell.setDocuments(() => remaining);
    if (wasActive || !remaining.some((d) => d.id === this.shell.activeId())) {
      this.shell.activate(remaining[Math.min(Math.max(position, 0), remaining.length - 1)].id);
    }
  }

  /** Saves every dirty document in tab order, then lets the host close the window. */
  async saveAndClose(): Promise<void> {
    for (const doc of this.shell.documents()) {
      if (!isDirty(doc)) continue;
      if (!(await this.save(doc.id, false))) return;
    }
    await windowCommands.closeAfterSave();
  }

  /** One round of the external-change check. */
  pollExternalChanges(): void {
    for (const doc of this.shell.documents()) {
      if (doc.path === '' || isLogDocument(doc) || this.handlingChanges.has(doc.path)) continue;
      void this.checkExternalChange(doc.id, doc.path);
    }
  }

  private async checkExternalChange(id: string, path: string): Promise<void> {
    let state;
    try {
      state = await hostBridge.checkFile(path);
    } catch {
      return;
    }
    const seen = this.find(id);
    if (!seen || seen.path !== path) return;
    // A deleted file marks its tab; a file put back in place clears the mark.
    if (!state.exists !== Boolean(seen.missing)) {
      this.update(id, (d) => (d.path === path ? { ...d, missing: !state.exists } : d));
    }
    if (!state.exists || seen.modifiedNs === 0 || seen.modifiedNs === state.modifiedNs) return;
    if (this.handlingChanges.has(path)) return;
    this.handlingChanges.add(path);
    const sameDoc = (d: EditorDocument) => d.id === id && d.path === path;
    const takeTime = () => this.update(id, (d) => (sameDoc(d) ? { ...d, modifiedNs: state.modifiedNs } : d));
    const takeFile = (file: MarkdownFile, unlessDirty: boolean) =>
      this.update(id, (d) => {
        if (!sameDoc(d)) return d;
        if (unlessDirty && isDirty(d)) return { ...d, modifiedNs: file.modifiedNs };
        return {
          ...d,
          path: file.path,
          name: file.name,
          content: file.content,
          savedContent: file.content,
          modifiedNs: file.modifiedNs,
          savedModifiedNs: file.modifiedNs,
        };
      });
    try {
      const doc = this.find(id);
      if (!doc || doc.path !== path) return;
      if (this.shell.preferences().autoReloadExternalChanges) {
        if (isDirty(doc)) takeTime();
        else takeFile(await hostBridge.readFile(path), true);
      } else if (await (isDirty(doc) ? hostBridge.confirmReloadChanged(doc.name) : hostBridge.confirmReload(doc.name))) {
        takeFile(await hostBridge.readFile(path), false);
      } else {
        takeTime();
      }
    } catch (error) {
      this.shell.setStatus(errorMessage(error), id);
    } finally {
      window.setTimeout(() => this.handlingChanges.delete(path), 1500);
    }
  }
}
