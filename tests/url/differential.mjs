// Differential check: generated addresses go through our parser (the wpt-url
// program) and through the whatwg-url package; every answer must agree.
// The generator is seeded, so a failure repeats; each mismatch prints its
// input and base.
// Usage: node differential.mjs <wpt-url> [count] [seed]
import { execFileSync } from 'node:child_process';
import { URL as WhatwgURL } from 'whatwg-url';

const [tool, countArg, seedArg] = process.argv.slice(2);
const count = Number(countArg ?? 30000);
let seed = Number(seedArg ?? 20240601) >>> 0;

// mulberry32: small, fast and good enough to spread choices.
function random() {
  seed = (seed + 0x6d2b79f5) >>> 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];
const chance = (p) => random() < p;

const schemes = ['http', 'https', 'HTTPS', 'ws', 'wss', 'ftp', 'file', 'FILE', 'sc', 'foo+bar.1',
  'mailto', 'javascript', 'blob', 'data', 'tavrenhold', 'about', '1http', 'h t'];
const afterScheme = ['', '/', '//', '///', '\\\\', '/\\', '\\', '////'];
const userinfos = ['', '', '', 'user@', 'user:pass@', ':@', ':p@', 'a@b@', 'u%40:p:q@', 'ü:ß@',
  'a b:c"d@', '@'];
const hosts = ['example.com', 'EXAMPLE.com', 'shop.example.', 'a..b', '..', '.', '127.0.0.1',
  '0x7f.1', '0177.0.0.1', '4294967295', '4294967296', '1.2.3.4.5', '1.2.3.256', '0x', '09', '1.09',
  '0x100000000', '1.2.3.4.', '[::1]', '[1:2::3]', '[::ffff:1.2.3.4]', '[1::2::3]', '[1:2:3:4:5:6:7:8]',
  '[1:2:3:4:5:6:7:8:9]', '[::1.2.3]', '[0:0:0:0:0:0:0:0]', '[v1.x]', 'xn--bcher-kva.example',
  'xn--a.example', 'XN--BCHER-KVA.example', 'xn--', 'bücher.example', 'BÜCHER.example', 'faß.de',
  'ςαι.gr', 'متجر.example', 'متجر1.example', '日本.jp', 'Ｇｏ.com', 'ex。ample', 'a\u00adb.example',
  '\u00ad', 'a\u200db.example', '%41.com', '%zz', '%25', 'ex%2Eample', '%E2%80%A0', 'a b', 'a^b',
  'a|b', 'a<b', 'a_b', 'a*b', "a'b", 'localhost', 'LOCALHOST', 'C:', 'c|', '', '💩.la', '-a-.b',
  'a--b.c', 'ab--c.d', '1.example', 'xn--ls8h.la', 'a.b.c.0x1f'];
const ports = ['', '', '', ':', ':80', ':443', ':21', ':0', ':65535', ':65536', ':8a', ':00021',
  ':99999999999'];
const segments = ['.', '..', '%2e', '%2E%2e', '.%2E', 'a', 'b c', 'ü', 'x%41', '%zz', 'C:', 'C|',
  '', 'dashboard', 'orders', '"q"', '<t>', '`', '{}', '^', '|', ';p=1', "it's", 'é%', '\t', '\n'];
const queries = ['', '', '?', '?a=b', "?a b'\"<>", '?ü=1&x=%20', '?%', '?redirect=%2Fdashboard',
  '?`{}'];
const fragments = ['', '', '#', '#a b', '#ü`<>', '#\u0000', '#%23', '#"{}"'];
const extras = ['/', '\\', '?', '#', '@', ':', '%', '%2', '%41', '.', ' ', '\t', '\n', '\u0000',
  '\u007f', '\u001f', 'ü', '\u00ad', '。', '\ufffd', '[', ']', '^', '|', '<', '>', '"', "'", '`', '{',
  '}', 'A', 'z', '0', '9', '+', '-', '=', '&', ';', ',', 'ß', '\u200d', '\ufeff'];
const bases = [null, null, 'https://base.example/a/b?c#d', 'file:///C:/dir/file', 'file://host/x',
  'sc://h/p/q', 'sc:opaque?q', 'about:blank', 'http://[::1]:8080/x/', 'web+demo:/.//not-a-host/',
  'https://user:pw@base.example:8443/x'];

function address() {
  let path = '';
  const depth = Math.floor(random() * 4);
  for (let i = 0; i < depth; i += 1) path += (chance(0.15) ? '\\' : '/') + pick(segments);
  let text = '';
  if (!chance(0.25)) text += pick(schemes) + ':';
  text += pick(afterScheme) + pick(userinfos) + pick(hosts) + pick(ports) + path + pick(queries) +
    pick(fragments);
  // Some noise: a few code points put in anywhere.
  const noise = chance(0.4) ? 1 + Math.floor(random() * 3) : 0;
  for (let i = 0; i < noise; i += 1) {
    const at = Math.floor(random() * (text.length + 1));
    text = text.slice(0, at) + pick(extras) + text.slice(at);
  }
  if (chance(0.05)) text = ` \t${text}\u0001 `;
  return text;
}

const members = ['href', 'origin', 'protocol', 'username', 'password', 'host', 'hostname', 'port',
  'pathname', 'search', 'hash'];

function reference(input, base) {
  try {
    const url = base === null ? new WhatwgURL(input) : new WhatwgURL(input, base);
    return Object.fromEntries(members.map((m) => [m, url[m]]));
  } catch {
    return { failure: true };
  }
}

// whatwg-url 14.1.0 miscounts a code point above U+FFFF in the credentials
// when it rewinds to the host ("http://💩:x@h/" gives "%F0%9F%92%A9%EF%BF%BD@h"),
// so such inputs are not generated; the unit tests cover them.
const astralBeforeAt = /[\u{10000}-\u{10FFFF}].*@/su;

const cases = [];
while (cases.length < count) {
  const input = address();
  if (!astralBeforeAt.test(input)) cases.push({ input, base: pick(bases) });
}
const output = execFileSync(tool, [], { input: JSON.stringify(cases), maxBuffer: 256 << 20 });
const ours = JSON.parse(output.toString('utf8'));
if (ours.length !== cases.length) {
  console.log(`FAIL ${ours.length} answers for ${cases.length} inputs`);
  process.exit(1);
}

let failed = 0;
let parsed = 0;
cases.forEach((c, i) => {
  const theirs = reference(c.input, c.base);
  if (!theirs.failure) parsed += 1;
  if (JSON.stringify(theirs) === JSON.stringify(ours[i])) return;
  failed += 1;
  if (failed <= 40) {
    console.log(`FAIL input ${JSON.stringify(c.input)} base ${JSON.stringify(c.base)}\n` +
      `  ours   ${JSON.stringify(ours[i])}\n  theirs ${JSON.stringify(theirs)}`);
  }
});
console.log(`${parsed} of ${cases.length} inputs parse`);
console.log(`${cases.length - failed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
