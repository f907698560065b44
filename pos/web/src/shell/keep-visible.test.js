import { describe, it, expect } from 'vitest';
import { nearEdge } from './keep-visible.js';

describe('a focused field near the visible edges', () => {
  const view = { offsetTop: 0, height: 600 };
  it.each([
    [{ top: 10, bottom: 40 }, view, true],
    [{ top: 16, bottom: 40 }, view, false],
    [{ top: 300, bottom: 340 }, view, false],
    [{ top: 550, bottom: 585 }, view, true],
    [{ top: 550, bottom: 584 }, view, false],
    [{ top: 120, bottom: 150 }, { offsetTop: 110, height: 300 }, true],
  ])('%j in %j is near an edge: %s', (rect, shown, near) => {
    expect(nearEdge(rect, shown)).toBe(near);
  });
});
