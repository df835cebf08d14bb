// The download server: the runtime bundles over plain HTTP at
// /onlineinst/kr/<bundle>, for clients that do not use the object store
// (Parlette's installer). It serves whatever files the bundles folder holds.

import { decodedPath, fileInside, methodNotAllowed, notFound, sendFile } from './http_util.js';

export const kBundlePrefix = '/onlineinst/kr/';

export function createDownloadServer({ bundlesFolder }) {
  return (req, res) => {
    const requestPath = decodedPath(req.url);
    if (requestPath === null || !requestPath.startsWith(kBundlePrefix)) {
      notFound(res);
      return;
    }
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      methodNotAllowed(res);
      return;
    }
    // Only plain file names: the bundles sit at the top of the folder.
    const name = requestPath.slice(kBundlePrefix.length);
    const found = /^[A-Za-z0-9][A-Za-z0-9._-]*$/.test(name) ? fileInside(bundlesFolder, name) : null;
    if (!found) {
      notFound(res);
      return;
    }
    sendFile(req, res, found);
  };
}
