'use strict';
// Named handlers: each is a module in ../handlers exporting one function
//   (context) => answer | Promise<answer>
// context: { request (as recorded), body (Buffer), options (the route's),
//            state (this handler's object, shared by its routes; see /state) }
// answer: an object with the answer fields of a route (status, headers,
// cookies, body, bodyBase64, json, redirect and the faults).

const path = require('node:path');

function loadHandler(name) {
  if (!/^[a-z][a-z0-9_-]*$/.test(name)) throw new Error(`invalid handler name "${name}"`);
  try {
    return require(path.join(__dirname, '..', 'handlers', `${name}.js`));
  } catch (error) {
    if (error.code === 'MODULE_NOT_FOUND') throw new Error(`no handler "${name}"`);
    throw error;
  }
}

module.exports = { loadHandler };
