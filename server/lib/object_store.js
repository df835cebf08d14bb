// An S3-compatible object store: HEAD and GET of objects, path-style
// (/<bucket>/<key>), every request's SigV4 signature checked against the
// store's one access key. A real deployment may use any S3-compatible store
// instead; the programs only need HEAD and GET.

import fs from 'node:fs';
import { Readable } from 'node:stream';

import { checkSignature } from './sigv4.js';
import { fileInside, requestedRange } from './http_util.js';
import { noteRequest, pathOf } from './request_log.js';

function escapeXml(text) {
  return text.replace(/[<>&"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function sendError(req, res, status, code, message) {
  noteRequest(res, code);
  const body = req.method === 'HEAD' ? '' :
    `<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${code}</Code>` +
    `<Message>${escapeXml(message)}</Message></Error>`;
  res.writeHead(status, {
    'Content-Type': 'application/xml',
    'Content-Length': Buffer.byteLength(body),
  });
  res.end(body);
}

// Objects of one bucket: the files under `folder`, keyed by their path
// relative to it. Returns a lookup for createObjectStore.
export function folderBucket(bucket, folder) {
  return (name, key) => {
    if (name !== bucket) return null;
    const found = fileInside(folder, key);
    if (!found) return null;
    return {
      size: found.stat.size,
      modified: found.stat.mtime,
      open: (start, end) => fs.createReadStream(found.file, { start, end }),
    };
  };
}

// (bucket, key) -> the bucket and key a path-style request names.
function splitPath(url) {
  let decoded;
  try {
    decoded = decodeURIComponent(pathOf(url));
  } catch {
    return null;
  }
  const at = decoded.indexOf('/', 1);
  if (!decoded.startsWith('/') || at < 0 || at === decoded.length - 1) return null;
  return { bucket: decoded.slice(1, at), key: decoded.slice(at + 1) };
}

// A request handler. `settings`: { accessKey, secretKey, region }.
// `findObject(bucket, key)` gives {size, modified, open(start, end)} or null.
// `announceLess` makes HEAD report that many bytes fewer than GET sends, as a
// store whose object changed between the two requests would (for tests).
export function createObjectStore(settings, findObject, { announceLess = 0 } = {}) {
  const credentials = {
    accessKey: settings.accessKey,
    secretKey: settings.secretKey,
    region: settings.region || 'auto',
  };
  return (req, res) => {
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      sendError(req, res, 405, 'MethodNotAllowed', 'Only GET and HEAD are served');
      return;
    }
    const refusal = checkSignature(req, credentials);
    if (refusal) {
      sendError(req, res, 403, refusal[0], refusal[1]);
      return;
    }
    const named = splitPath(req.url);
    const object = named && findObject(named.bucket, named.key);
    if (!object) {
      sendError(req, res, 404, 'NoSuchKey', 'The specified key does not exist.');
      return;
    }
    const headers = {
      'Content-Type': 'application/octet-stream',
      'Accept-Ranges': 'bytes',
      'Last-Modified': (object.modified || new Date(0)).toUTCString(),
      ETag: `"${object.size.toString(16)}"`,
    };
    if (req.method === 'HEAD') {
      noteRequest(res, 'OK');
      res.writeHead(200, { ...headers, 'Content-Length': Math.max(0, object.size - announceLess) });
      res.end();
      return;
    }
    const range = requestedRange(req.headers.range, object.size);
    if (range === 'unsatisfiable') {
      sendError(req, res, 416, 'InvalidRange', 'The requested range is not satisfiable');
      return;
    }
    noteRequest(res, 'OK');
    const start = range ? range.start : 0;
    const end = range ? range.end : object.size - 1;
    if (range) headers['Content-Range'] = `bytes ${start}-${end}/${object.size}`;
    const length = object.size === 0 ? 0 : end - start + 1;
    res.writeHead(range ? 206 : 200, { ...headers, 'Content-Length': length });
    if (length === 0) {
      res.end();
      return;
    }
    const body = object.open(start, end);
    const stream = body instanceof Readable ? body : Readable.from(body);
    stream.on('error', () => res.destroy());
    res.on('close', () => stream.destroy());
    stream.pipe(res);
  };
}
