'use strict';
// An HTTP CONNECT proxy for proxy tests. It tunnels to loopback only: any
// other target is refused with 403, so a test can never reach the network
// through it. Every CONNECT is recorded (GET /proxy-requests).

const http = require('node:http');
const net = require('node:net');

function loopbackTarget(authority) {
  const match = /^(\[::1\]|localhost|127(?:\.\d{1,3}){3}):(\d{1,5})$/.exec(authority);
  if (!match) return undefined;
  const host = match[1] === '[::1]' ? '::1' : match[1];
  const port = Number(match[2]);
  return port > 0 && port < 65536 ? { host, port } : undefined;
}

function startProxy(state, port) {
  const server = http.createServer((req, res) => {
    state.recordProxy(req);
    res.writeHead(501, { 'Content-Type': 'text/plain' });
    res.end('only CONNECT is supported\n');
  });
  server.on('connect', (req, client, head) => {
    state.recordProxy(req);
    const target = loopbackTarget(req.url);
    if (!target) {
      client.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    const upstream = net.connect(target.port, target.host, () => {
      client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      if (head.length) upstream.write(head);
      upstream.pipe(client);
      client.pipe(upstream);
    });
    const close = () => { upstream.destroy(); client.destroy(); };
    upstream.on('error', () => {
      if (!client.destroyed) client.end('HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n');
    });
    client.on('error', close);
    client.on('close', close);
    upstream.on('close', () => client.destroy());
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server.address().port));
  });
}

module.exports = { startProxy };
