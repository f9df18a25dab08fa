// @vitest-environment jsdom
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';

const render = vi.fn(async (id: string, text: string) => ({ svg: `<svg data-id="${id}">${text}</svg>` }));
vi.mock('./mermaidModule', () => ({ importMermaid: async () => ({ default: { initialize: () => {}, render } }) }));

const { watchDiagrams } = await import('./diagrams');

function placeholder(text: string): HTMLElement {
  const element = document.createElement('div');
  element.className = 'mermaid-diagram';
  element.setAttribute('data-mermaid-source', text);
  return element;
}

async function settled() {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
}

describe('watchDiagrams', () => {
  // jsdom lays nothing out; every element is given a width.
  const original = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetWidth');
  beforeAll(() => Object.defineProperty(HTMLElement.prototype, 'offsetWidth', { configurable: true, get: () => 300 }));
  afterAll(() => original && Object.defineProperty(HTMLElement.prototype, 'offsetWidth', original));

  it('draws a placeholder added after it started, without drawing the others again', async () => {
    const root = document.createElement('div');
    document.body.appendChild(root);
    const first = placeholder('graph TD; A-->B');
    root.appendChild(first);
    const stop = watchDiagrams(root, 'dark');
    await settled();
    expect(first.innerHTML).toContain('A--&gt;B');
    const drawn = first.firstChild;
    const callsBefore = render.mock.calls.length;

    const wrapper = document.createElement('ul');
    const added = placeholder('graph TD; C-->D');
    wrapper.appendChild(document.createElement('li')).appendChild(added);
    root.appendChild(wrapper);
    await settled();
    expect(added.innerHTML).toContain('C--&gt;D');
    expect(first.firstChild).toBe(drawn);
    expect(render.mock.calls.length).toBe(callsBefore + 1);
    stop();
    root.remove();
  });
});
