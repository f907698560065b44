'use strict';
// The business's desktop release manifest (/api/public/desktop-release):
// by default a newer release with an installer for each platform under
// /download/. The route's options, then the handler state, replace
// `version` and `platforms`; `raw` (text) replaces the whole body.
const DEFAULT = {
  version: '0.4.0',
  platforms: {
    linux: { href: '/download/tavrenhold-desktop_0.4.0_amd64.deb' },
    windows: { href: '/download/tavrenhold-desktop-setup-0.4.0.exe' },
  },
};

module.exports = ({ options, state }) => {
  const given = { ...(options || {}), ...(state || {}) };
  if (typeof given.raw === 'string') {
    return { headers: [['Content-Type', 'application/json']], body: given.raw };
  }
  const manifest = { ...DEFAULT };
  for (const key of ['version', 'platforms']) if (key in given) manifest[key] = given[key];
  return { json: manifest };
};
