// Local images of the preview come from the host as data URLs. Each source is
// asked for once per document: a rebuilt block, or the same image twice,
// takes the answer already given, without another round trip.
import { hostBridge } from '../bridge/hostBridge';

export class ImageResources {
  private documentPath = '';
  private readonly answers = new Map<string, Promise<string>>();
  private readonly resolved = new Map<string, string>();

  /** Forgets every answer when the document's path changes (relative sources then mean other files). */
  setDocumentPath(documentPath: string): void {
    if (documentPath === this.documentPath) return;
    this.documentPath = documentPath;
    this.answers.clear();
    this.resolved.clear();
  }

  /** The images to resolve in `node` (itself included). */
  static imagesIn(node: Element): HTMLImageElement[] {
    const found = [...node.querySelectorAll<HTMLImageElement>('img[data-resource-src]')];
    if (node.matches('img[data-resource-src]')) found.unshift(node as HTMLImageElement);
    return found;
  }

  /** Gives `image` its data URL; `current` says whether the answer is still wanted when it arrives. */
  resolve(image: HTMLImageElement, current: () => boolean): void {
    const source = image.getAttribute('data-resource-src') ?? '';
    const documentPath = this.documentPath;
    if (source === '' || documentPath === '') return;
    const known = this.resolved.get(source);
    if (known !== undefined) {
      image.src = known;
      return;
    }
    let answer = this.answers.get(source);
    if (answer === undefined) {
      answer = hostBridge.resolveResource(documentPath, source);
      this.answers.set(source, answer);
      answer.then(
        (url) => {
          if (this.answers.get(source) === answer) this.resolved.set(source, url);
        },
        () => {
          // A failure is not kept: the image may be there next time.
          if (this.answers.get(source) === answer) this.answers.delete(source);
        },
      );
    }
    answer.then(
      (url) => {
        if (current() && image.isConnected) image.src = url;
      },
      () => {
        if (current() && image.isConnected) image.alt = image.alt + ' (image unavailable)';
      },
    );
  }
}
