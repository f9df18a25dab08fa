// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';

const resolveResource = vi.fn<(documentPath: string, source: string) => Promise<string>>();
vi.mock('../bridge/hostBridge', () => ({ hostBridge: { resolveResource: (d: string, s: string) => resolveResource(d, s) } }));

const { ImageResources, clearBrokenImage } = await import('./imageResources');

function image(alt: string): HTMLImageElement {
  const box = document.createElement('p');
  box.innerHTML = `<img alt="${alt}" data-resource-src="pics/logo.png">`;
  document.body.append(box);
  return box.querySelector('img')!;
}

const brokenText = (img: HTMLImageElement) => img.nextElementSibling?.querySelector('.broken-image__text')?.textContent;

describe('ImageResources', () => {
  it('says why a relative image of an unsaved document is missing, and shows it once the document has a path', async () => {
    const images = new ImageResources();
    const img = image('Logo');
    images.resolve(img, () => true);
    expect(brokenText(img)).toBe('Logo (save the document to show images next to it)');
    images.resolve(img, () => true);
    expect(brokenText(img)).toBe('Logo (save the document to show images next to it)');
    expect(resolveResource).not.toHaveBeenCalled();

    resolveResource.mockResolvedValueOnce('data:image/png;base64,AAAA');
    images.setDocumentPath('/notes/today.md');
    images.resolve(img, () => true);
    await vi.waitFor(() => expect(img.getAttribute('src')).toBe('data:image/png;base64,AAAA'));
    clearBrokenImage(img);
    expect(img.alt).toBe('Logo');
    expect(img.nextElementSibling).toBeNull();
  });

  it('names a failed image once however often it is asked for', async () => {
    const images = new ImageResources();
    images.setDocumentPath('/notes/today.md');
    resolveResource.mockRejectedValue('no such file');
    const img = image('');
    images.resolve(img, () => true);
    images.resolve(img, () => true);
    await vi.waitFor(() => expect(brokenText(img)).toBe('Image unavailable'));
    await new Promise((r) => setTimeout(r, 0));
    expect(brokenText(img)).toBe('Image unavailable');
  });
});
