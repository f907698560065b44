'use strict';
// A file the browser saves rather than shows: Content-Disposition attachment.
// The file name comes from the route's options (`filename`), else from the
// query (`?name=`); with neither the header names no file. A name outside
// ASCII is also sent as filename* (RFC 6266). The body is options.body, else
// the query's `body`, else a line naming the request.
function disposition(name) {
  if (name === undefined) return 'attachment';
  const ascii = /^[\x20-\x7e]*$/.test(name);
  const quoted = name.replace(/["\\]/g, (c) => `\\${c}`);
  if (ascii) return `attachment; filename="${quoted}"`;
  const fallback = name.replace(/[^\x20-\x7e]/g, '_').replace(/["\\]/g, '_');
  return `attachment; filename="${fallback}"; filename*=UTF-8''${encodeURIComponent(name)}`;
}

module.exports = ({ request, options }) => {
  const query = new URL(request.target, 'https://server.invalid').searchParams;
  const opts = options || {};
  const name = opts.filename !== undefined ? opts.filename : (query.has('name') ? query.get('name') : undefined);
  const body = opts.body !== undefined ? opts.body : (query.get('body') ?? `file for ${request.target}\n`);
  return {
    headers: [
      ['Content-Type', opts.contentType || 'application/octet-stream'],
      ['Content-Disposition', disposition(name)],
    ],
    body,
  };
};
