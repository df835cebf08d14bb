// Small answers shared by the roles, and files sent with byte ranges.

import fs from 'node:fs';
import path from 'node:path';

export function sendText(res, status, text, type = 'text/plain; charset=utf-8', extra = {}) {
  const body = Buffer.from(text, 'utf8');
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': body.length, ...extra });
  res.end(res.req.method === 'HEAD' ? undefined : body);
}

export function sendJson(res, status, value, extra = {}) {
  sendText(res, status, JSON.stringify(value), 'application/json; charset=utf-8', extra);
}

// Reads a request's body: resolves with {body} (a Buffer), or with
// {status: 413} once more than `limit` bytes came, or with {status: 408}
// when `deadlineMs` is given and the body is not complete within it; rejects
// when the client goes away first. After a refusal the rest is dropped as it
// comes, so that the answer can still be sent.
export function readBody(req, { limit, deadlineMs = null }) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    let timer = null;
    const settle = (outcome) => {
      clearTimeout(timer);
      req.removeListener('data', onData);
      if (outcome.status) req.resume();
      resolve(outcome);
    };
    if (deadlineMs !== null) timer = setTimeout(() => settle({ status: 408 }), deadlineMs);
    const onData = (chunk) => {
      size += chunk.length;
      if (size > limit) {
        settle({ status: 413 });
      } else {
        chunks.push(chunk);
      }
    };
    req.on('data', onData);
    req.on('end', () => settle({ body: Buffer.concat(chunks) }));
    const gone = () => {
      clearTimeout(timer);
      reject(new Error('the client went away'));
    };
    req.on('error', gone);
    req.on('close', () => {
      if (!req.complete) gone();
    });
  });
}

export function notFound(res) {
  sendText(res, 404, 'not found\n');
}

export function methodNotAllowed(res, allowed = 'GET, HEAD') {
  sendText(res, 405, 'method not allowed\n', 'text/plain; charset=utf-8', { Allow: allowed });
}

// The path of a request URL, percent-decoded; null when it does not decode.
export function decodedPath(url) {
  const at = url.indexOf('?');
  try {
    return decodeURIComponent(at < 0 ? url : url.slice(0, at));
  } catch {
    return null;
  }
}

// The file `relative` names inside `folder`, or null when it would leave the
// folder (through "..", an absolute part or a link that points outside) or
// is not a regular file.
export function fileInside(folder, relative) {
  const parts = relative.split('/').filter((p) => p !== '');
  if (parts.length === 0 || parts.some((p) => p === '.' || p === '..' || p.includes('\0') ||
      p.includes('\\'))) {
    return null;
  }
  try {
    const root = fs.realpathSync(folder);
    const real = fs.realpathSync(path.join(root, ...parts));
    if (!real.startsWith(root + path.sep)) return null;
    const stat = fs.statSync(real);
    return stat.isFile() ? { file: real, stat } : null;
  } catch {
    return null;
  }
}

// The one byte range a Range header asks for within `size` bytes:
// null for "the whole file" (no header, a form we do not serve, or several
// ranges), 'unsatisfiable', or {start, end} with `end` inclusive.
export function requestedRange(header, size) {
  if (!header) return null;
  const match = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (!match || (match[1] === '' && match[2] === '')) return null;
  let start;
  let end;
  if (match[1] === '') {
    const suffix = Number(match[2]);
    if (suffix === 0) return 'unsatisfiable';
    start = Math.max(0, size - suffix);
    end = size - 1;
  } else {
    start = Number(match[1]);
    end = match[2] === '' ? size - 1 : Math.min(Number(match[2]), size - 1);
    if (match[2] !== '' && Number(match[2]) < start) return null;
  }
  if (start >= size) return 'unsatisfiable';
  return { start, end };
}

// Sends a file for GET or HEAD with Content-Length, Last-Modified and
// single byte ranges (206, or 416 when the range lies beyond the end).
export function sendFile(req, res, { file, stat }, type = 'application/octet-stream') {
  const size = stat.size;
  const headers = {
    'Content-Type': type,
    'Accept-Ranges': 'bytes',
    'Last-Modified': stat.mtime.toUTCString(),
    ETag: `"${size.toString(16)}-${Math.floor(stat.mtimeMs).toString(16)}"`,
  };
  let range = requestedRange(req.headers.range, size);
  // A range applies only to the version the client already has part of.
  const ifRange = req.headers['if-range'];
  if (range && ifRange && ifRange !== headers.ETag && ifRange !== headers['Last-Modified']) {
    range = null;
  }
  if (range === 'unsatisfiable') {
    res.writeHead(416, { ...headers, 'Content-Range': `bytes */${size}`, 'Content-Length': 0 });
    res.end();
    return;
  }
  const start = range ? range.start : 0;
  const end = range ? range.end : size - 1;
  const length = size === 0 ? 0 : end - start + 1;
  if (range) headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
  res.writeHead(range ? 206 : 200, { ...headers, 'Content-Length': length });
  if (req.method === 'HEAD' || length === 0) {
    res.end();
    return;
  }
  const stream = fs.createReadStream(file, { start, end });
  stream.on('error', () => res.destroy());
  res.on('close', () => stream.destroy());
  stream.pipe(res);
}
