// A loopback static server for the launcher's files, answering the way the
// shell serves its embedded pages: every file under dist/ by its key, the
// shell's fallbacks for other paths, and the application-wide policy with
// the script hashes in a header (the page adds its own, narrower one).
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, relative, sep } from 'node:path';

export const DIST = new URL('../../../dist/', import.meta.url).pathname;

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
};

function walk(dir, into = []) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) walk(path, into);
    else into.push(path);
  }
  return into;
}

function loadAssets() {
  const assets = new Map();
  for (const path of walk(DIST)) {
    assets.set('/' + relative(DIST, path).split(sep).join('/'), readFileSync(path));
  }
  return assets;
}

function scriptHashes(assets) {
  return [...assets]
    .filter(([key]) => key.endsWith('.js'))
    .map(([, bytes]) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`)
    .sort();
}

export function applicationPolicy(hashes) {
  return [
    "default-src 'self'",
    ["script-src 'self'", ...hashes].join(' '),
    "style-src 'self' 'unsafe-inline'",
    "font-src 'self' data:",
    "img-src 'self' https: data: blob:",
    'connect-src ipc:',
    "object-src 'none'",
    "base-uri 'none'",
    "frame-src 'none'",
    "form-action 'none'",
  ].join('; ');
}

function keyFor(assets, requestPath) {
  let path = requestPath.endsWith('/') ? requestPath.slice(0, -1) : requestPath;
  try {
    path = decodeURIComponent(path);
  } catch {
    return '/index.html';
  }
  if (path.startsWith('/')) path = path.slice(1);
  if (path === '') path = 'index.html';
  for (const key of ['/' + path, '/' + path + '.html', '/' + path + '/index.html']) {
    if (assets.has(key)) return key;
  }
  return '/index.html';
}

// Starts the server; resolves to { origin, requests, close }.
export async function startServer() {
  const assets = loadAssets();
  const policy = applicationPolicy(scriptHashes(assets));
  const requests = [];
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://127.0.0.1').pathname;
    requests.push(path);
    const key = keyFor(assets, path);
    const headers = {
      'content-type': TYPES[extname(key)] ?? 'text/plain; charset=utf-8',
      'cache-control': 'no-store',
    };
    if (key.endsWith('.html')) headers['content-security-policy'] = policy;
    response.writeHead(200, headers);
    response.end(assets.get(key));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
