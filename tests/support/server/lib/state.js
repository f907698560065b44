'use strict';
// Everything a test scripts or reads back: routes, recorded requests and the
// state of named handlers.

class State {
  constructor() {
    this.reset();
  }

  reset() {
    this.routes = [];
    this.nextRouteId = 1;
    this.requests = [];
    this.proxyRequests = [];
    this.handlerState = {};
    this.wakeWaiters(true);
    this.dropConnections(false);
  }

  // The HTTPS server's open connections, so that an outage can cut them.
  trackConnection(socket) {
    this.sockets = this.sockets || new Set();
    if (this.dropping) {
      socket.destroy();
      return;
    }
    this.sockets.add(socket);
    socket.on('close', () => this.sockets.delete(socket));
  }

  // An outage: every open connection is cut and every new one closed at once.
  dropConnections(drop) {
    this.dropping = drop;
    if (!drop) return;
    for (const socket of this.sockets || []) socket.destroy();
  }

  addRoute(route) {
    const stored = { ...route, id: this.nextRouteId++, used: 0 };
    this.routes.push(stored);
    return stored.id;
  }

  removeRoute(id) {
    const before = this.routes.length;
    this.routes = this.routes.filter((route) => route.id !== id);
    return this.routes.length !== before;
  }

  // The newest route that matches wins, so a test can override a default.
  findRoute(method, target) {
    const pathOnly = target.split('?')[0];
    for (let i = this.routes.length - 1; i >= 0; i -= 1) {
      const route = this.routes[i];
      if (route.times !== undefined && route.used >= route.times) continue;
      if (route.method !== undefined && route.method !== method) continue;
      if (route.prefix ? !pathOnly.startsWith(route.path) : pathOnly !== route.path) continue;
      route.used += 1;
      return route;
    }
    return undefined;
  }

  record(req, body) {
    const headers = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2) {
      headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
    }
    const entry = {
      seq: this.requests.length + 1,
      connection: req.socket.testConnection || 0,
      method: req.method,
      target: req.url,
      httpVersion: req.httpVersion,
      headers,
      body: body.toString('utf8'),
      bodyBase64: body.toString('base64'),
    };
    this.requests.push(entry);
    this.wakeWaiters();
    return entry;
  }

  recordProxy(req) {
    const headers = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2) {
      headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
    }
    this.proxyRequests.push({ method: req.method, target: req.url, headers });
  }

  // Resolves once at least `count` requests are recorded, or after `ms`.
  waitForRequests(count, ms) {
    if (this.requests.length >= count) return Promise.resolve();
    return new Promise((resolve) => {
      const waiter = { count, resolve };
      waiter.timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        resolve();
      }, ms);
      this.waiters.push(waiter);
    });
  }

  // `all`: on a reset nobody waits any longer for requests that went away.
  wakeWaiters(all = false) {
    const waiting = this.waiters || [];
    this.waiters = [];
    for (const waiter of waiting) {
      if (all || this.requests.length >= waiter.count) {
        clearTimeout(waiter.timer);
        waiter.resolve();
      } else {
        this.waiters.push(waiter);
      }
    }
  }
}

module.exports = { State };
