// What the launcher and the printer approvals page hold to in their markup:
// no inline script, style or handler, their scripts deferred and in order,
// and the one strict policy both carry.
import { expect } from 'vitest';

export const PAGE_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; " +
  "connect-src ipc:; object-src 'none'; base-uri 'none'; " +
  "frame-src 'none'; form-action 'none'";

/** `html` loads exactly `sources`, in order, each deferred and empty, and nothing inline. */
export function expectNoInlineCode(html, sources) {
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)];
  // The shared script first: deferred scripts run in document order.
  expect(scripts.map(([, attributes]) => /\bsrc="([^"]*)"/.exec(attributes)?.[1])).toEqual(sources);
  for (const [, attributes, body] of scripts) {
    expect(attributes).toMatch(/\bdefer\b/);
    expect(body.trim()).toBe('');
  }
  expect(html).not.toMatch(/<style\b/i);
  expect(html).not.toMatch(/\sstyle\s*=/i);
  expect(html).not.toMatch(/\son[a-z]+\s*=/i);
  expect(html).not.toMatch(/javascript:/i);
}

/** `html` carries PAGE_POLICY, directive by directive in order. */
export function expectPagePolicy(html) {
  const policy = /<meta http-equiv="Content-Security-Policy" content="([^"]*)">/.exec(html);
  expect(policy?.[1]).toBe(PAGE_POLICY);
}
