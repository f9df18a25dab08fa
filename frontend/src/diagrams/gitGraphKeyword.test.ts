import { describe, expect, it } from 'vitest';
import { fixGitGraphKeyword } from './gitGraphKeyword';

describe('fixGitGraphKeyword', () => {
  it.each([
    ['gitgraph\n  commit', 'gitGraph\n  commit'],
    ['gitgraph', 'gitGraph'],
    ['  \n gitgraph LR:', '  \n gitGraph LR:'],
    ['%% note\ngitgraph\ncommit', '%% note\ngitGraph\ncommit'],
    ['%%{init: {"theme": "base"}}%%\ngitgraph', '%%{init: {"theme": "base"}}%%\ngitGraph'],
    ['---\ntitle: x\n---\n%% c\ngitgraph', '---\ntitle: x\n---\n%% c\ngitGraph'],
    ['  ---\n  title: x\n  ---\ngitgraph', '  ---\n  title: x\n  ---\ngitGraph'],
    ['gitGraph\ncommit', 'gitGraph\ncommit'],
    ['GITGRAPH', 'GITGRAPH'],
    ['gitgraphs', 'gitgraphs'],
    ['graph TD\ngitgraph', 'graph TD\ngitgraph'],
    ['%%{ never closed\ngitgraph', '%%{ never closed\ngitgraph'],
    ['%% comment without line end', '%% comment without line end'],
  ])('%j', (input, expected) => {
    expect(fixGitGraphKeyword(input)).toBe(expected);
  });
});
