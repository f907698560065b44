'use strict';
// Answers with the request as the server recorded it, as JSON.
module.exports = ({ request, options }) => ({
  status: (options && options.status) || 200,
  json: {
    method: request.method,
    target: request.target,
    headers: request.headers,
    body: request.body,
  },
});
