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
    if (source === '') return;
    // Nothing to be relative to yet: say so rather than leave a gap.
    if (documentPath === '') {
      markUnavailable(image, 'save the document to show images next to it');
      return;
    }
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
        if (!current() || !image.isConnected) return;
        markUnavailable(image, 'image unavailable');
      },
    );
  }
}

const brokenIcon =
  '<svg class="broken-image__icon" width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">' +
  '<path d="M2.5 2.5h11v7l-3-2.5-2.5 3-2-1.5-3.5 3z" fill="none" stroke="currentColor" stroke-linejoin="round"/>' +
  '<path d="M2.5 12.5v1h11v-1" fill="none" stroke="currentColor"/><path d="M3 15L13 1" stroke="currentColor"/></svg>';

/**
 * Puts a small box with the image's alternative text in place of an image
 * that cannot be shown, so the reader sees that something is missing rather
 * than an empty gap. The image stays in the page, hidden, for a later answer.
 */
export function showBrokenImage(image: HTMLImageElement): void {
  let box = image.nextElementSibling;
  if (!box?.classList.contains('broken-image')) {
    box = image.ownerDocument.createElement('span');
    box.className = 'broken-image';
    box.setAttribute('role', 'img');
    box.innerHTML = brokenIcon + '<span class="broken-image__text"></span>';
    image.after(box);
  }
  const text = image.alt.trim();
  box.setAttribute('aria-label', text !== '' ? text : 'Image unavailable');
  const source = image.getAttribute('data-resource-src') ?? image.getAttribute('src') ?? '';
  if (!source.startsWith('data:')) box.setAttribute('title', source);
  box.querySelector('.broken-image__text')!.textContent = text;
  image.setAttribute('data-broken', '');
}

/** Shows the broken-image box with why the image is missing after its own text. */
function markUnavailable(image: HTMLImageElement, why: string): void {
  if (!image.hasAttribute(ownAlt)) image.setAttribute(ownAlt, image.alt);
  const own = image.getAttribute(ownAlt) ?? '';
  image.alt = own.trim() !== '' ? `${own} (${why})` : why.charAt(0).toUpperCase() + why.slice(1);
  showBrokenImage(image);
}

// The image's alternative text as the document gave it, before a reason was added.
const ownAlt = 'data-own-alt';

/** Removes the box again when the image does load after all. */
export function clearBrokenImage(image: HTMLImageElement): void {
  if (!image.hasAttribute('data-broken')) return;
  image.removeAttribute('data-broken');
  if (image.hasAttribute(ownAlt)) {
    image.alt = image.getAttribute(ownAlt) ?? '';
    image.removeAttribute(ownAlt);
  }
  const box = image.nextElementSibling;
  if (box?.classList.contains('broken-image')) box.remove();
}
