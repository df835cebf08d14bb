// An S3-compatible object store: HEAD and GET of objects, HEAD of the
// bucket and ListObjectsV2, path-style (/<bucket>/<key>), every request's
// SigV4 signature (Authorization header or presigned URL) checked against
// the store's one access key. It is read-only: the bundles are files a
// release puts in the bundles folder, which the download server hands out
// too, so a write here would bypass the release. A real deployment may use
// any S3-compatible store instead; the programs only need HEAD and GET,
// the rest is for the maker's own S3 tools (`aws s3 ls`, `aws s3 sync`,
// presigned links).

import fs from 'node:fs';
import path from 'node:path';
import { Readable } from 'node:stream';

import { checkSignature, queryPairs, uriEncode } from './sigv4.js';
import { fileInside, requestedRange } from './http_util.js';
import { noteRequest, pathOf } from './request_log.js';

// S3 hands out at most this many keys and common prefixes a page.
const kMaxKeys = 1000;

function escapeXml(text) {
  return text.replace(/[<>&"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function sendXml(res, status, body) {
  res.writeHead(status, {
    'Content-Type': 'application/xml',
    'Content-Length': Buffer.byteLength(body),
  });
  res.end(res.req.method === 'HEAD' ? undefined : body);
}

function sendError(req, res, status, code, message) {
  noteRequest(res, code);
  sendXml(res, status, `<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${code}</Code>` +
    `<Message>${escapeXml(message)}</Message></Error>`);
}

// Every regular file below `folder` that fileInside would serve, as
// {key, size, modified}. Links to folders are not followed, so a loop of
// links cannot make a listing endless.
function listFolder(folder) {
  const objects = [];
  const walk = (dir, prefix) => {
    let entries;
    try {
      entries = fs.readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const entry of entries) {
      const key = prefix + entry.name;
      if (entry.isDirectory()) {
        walk(path.join(dir, entry.name), `${key}/`);
        continue;
      }
      const found = fileInside(folder, key);
      if (found) objects.push({ key, size: found.stat.size, modified: found.stat.mtime });
    }
  };
  walk(folder, '');
  return objects;
}

// Objects of one bucket: the files under `folder`, keyed by their path
// relative to it. Returns a lookup for createObjectStore that also knows
// its bucket and lists it.
export function folderBucket(bucket, folder) {
  const lookup = (name, key) => {
    if (name !== bucket) return null;
    const found = fileInside(folder, key);
    if (!found) return null;
    return {
      size: found.stat.size,
      modified: found.stat.mtime,
      open: (start, end) => fs.createReadStream(found.file, { start, end }),
    };
  };
  lookup.hasBucket = (name) => name === bucket;
  lookup.list = (name) => (name === bucket ? listFolder(folder) : null);
  return lookup;
}

// {bucket, key} of a path-style request, key '' for the bucket itself;
// null for the root or a path that does not decode.
function splitPath(url) {
  let decoded;
  try {
    decoded = decodeURIComponent(pathOf(url));
  } catch {
    return null;
  }
  if (!decoded.startsWith('/') || decoded.length < 2) return null;
  const at = decoded.indexOf('/', 1);
  if (at < 0) return { bucket: decoded.slice(1), key: '' };
  return { bucket: decoded.slice(1, at), key: decoded.slice(at + 1) };
}

// The ETag changes whenever the file is replaced, even by one of the same
// size, so a client that kept a copy by its ETag never keeps a stale one.
// It is not an MD5 of the content.
function entityTag({ size, modified }) {
  return `"${size.toString(16)}-${Math.floor((modified || new Date(0)).getTime()).toString(16)}"`;
}

// S3 keeps modification times to the second. The listing, Last-Modified
// and the date preconditions all use the same whole second, so a time a
// client took from any one of them compares equal with the others.
function wholeSeconds(date) {
  return Math.floor((date || new Date(0)).getTime() / 1000) * 1000;
}

function tagListHas(header, tag, weak) {
  return header.split(',').some((item) => {
    const given = item.trim();
    if (given === '*') return true;
    return (weak ? given.replace(/^W\//, '') : given) === tag;
  });
}

function parsedDate(header) {
  const when = Date.parse(header);
  return Number.isNaN(when) ? null : when;
}

// 412 or 304 when the request's preconditions call for it, else null. An
// If-Match or If-None-Match overrules the date it pairs with (RFC 9110).
function preconditionStatus(headers, tag, modified) {
  const changed = wholeSeconds(modified);
  if (headers['if-match'] !== undefined) {
    if (!tagListHas(headers['if-match'], tag, false)) return 412;
  } else if (headers['if-unmodified-since'] !== undefined) {
    const since = parsedDate(headers['if-unmodified-since']);
    if (since !== null && changed > since) return 412;
  }
  if (headers['if-none-match'] !== undefined) {
    if (tagListHas(headers['if-none-match'], tag, true)) return 304;
  } else if (headers['if-modified-since'] !== undefined) {
    const since = parsedDate(headers['if-modified-since']);
    if (since !== null && changed <= since) return 304;
  }
  return null;
}

// S3 orders keys by their UTF-8 bytes, which is not JavaScript's order for
// characters beyond the Basic Multilingual Plane.
function compareKeys(a, b) {
  return Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));
}

// A continuation token names the last key or common prefix a page gave;
// the next page starts after it, and after everything under that prefix.
function makeToken(last) {
  return Buffer.from(JSON.stringify(last), 'utf8').toString('base64url');
}

function readToken(token) {
  try {
    const last = JSON.parse(Buffer.from(token, 'base64url').toString('utf8'));
    if (last && typeof last === 'object' && typeof (last.key ?? last.prefix) === 'string') return last;
  } catch {
    // refused below
  }
  return null;
}

// ListObjectsV2 over `objects` ({key, size, modified}). Answers the XML
// S3 gives, or an error [status, code, message].
function listObjectsV2(bucket, objects, params) {
  const prefix = params.get('prefix') ?? '';
  const delimiter = params.get('delimiter') ?? '';
  const encoding = params.get('encoding-type');
  const startAfter = params.get('start-after');
  const token = params.get('continuation-token');
  const maxKeysText = params.get('max-keys');
  if (encoding !== null && encoding !== 'url') {
    return [400, 'InvalidArgument', 'Invalid Encoding Method specified in Request'];
  }
  if (maxKeysText !== null && !/^\d+$/.test(maxKeysText)) {
    return [400, 'InvalidArgument', 'max-keys must be a whole number'];
  }
  const maxKeys = maxKeysText === null ? kMaxKeys : Math.min(kMaxKeys, Number(maxKeysText));
  let after = null;
  if (token !== null) {
    after = readToken(token);
    if (!after) return [400, 'InvalidArgument', 'The continuation token provided is incorrect'];
  } else if (startAfter) {
    after = { key: startAfter };
  }
  const shown = (text) => escapeXml(encoding === 'url' ?
    uriEncode(text).replace(/%2F/g, '/') : text);

  const sorted = objects.filter((o) => o.key.startsWith(prefix))
    .sort((a, b) => compareKeys(a.key, b.key));
  const entries = [];
  let truncated = false;
  for (const object of maxKeys === 0 ? [] : sorted) {
    if (after) {
      const past = after.key ?? after.prefix;
      if (compareKeys(object.key, past) <= 0) continue;
      if (after.prefix !== undefined && object.key.startsWith(after.prefix)) continue;
    }
    let commonPrefix = null;
    if (delimiter) {
      const at = object.key.indexOf(delimiter, prefix.length);
      if (at >= 0) commonPrefix = object.key.slice(0, at + delimiter.length);
    }
    const last = entries[entries.length - 1];
    // Keys under one common prefix are next to each other once sorted.
    if (commonPrefix !== null && last && last.prefix === commonPrefix) continue;
    if (entries.length === maxKeys) {
      truncated = true;
      break;
    }
    entries.push(commonPrefix !== null ? { prefix: commonPrefix } : { key: object.key, object });
  }

  const parts = [
    '<?xml version="1.0" encoding="UTF-8"?>\n',
    '<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">',
    `<Name>${escapeXml(bucket)}</Name>`,
    `<Prefix>${shown(prefix)}</Prefix>`,
    `<KeyCount>${entries.length}</KeyCount>`,
    `<MaxKeys>${maxKeys}</MaxKeys>`,
  ];
  if (delimiter) parts.push(`<Delimiter>${shown(delimiter)}</Delimiter>`);
  parts.push(`<IsTruncated>${truncated}</IsTruncated>`);
  if (token !== null) parts.push(`<ContinuationToken>${escapeXml(token)}</ContinuationToken>`);
  if (truncated) {
    const last = entries[entries.length - 1];
    const next = last.prefix !== undefined ? { prefix: last.prefix } : { key: last.key };
    parts.push(`<NextContinuationToken>${makeToken(next)}</NextContinuationToken>`);
  }
  if (startAfter !== null) parts.push(`<StartAfter>${shown(startAfter)}</StartAfter>`);
  if (encoding === 'url') parts.push('<EncodingType>url</EncodingType>');
  for (const entry of entries) {
    if (entry.prefix !== undefined) continue;
    const { object } = entry;
    parts.push('<Contents>',
      `<Key>${shown(entry.key)}</Key>`,
      `<LastModified>${new Date(wholeSeconds(object.modified)).toISOString()}</LastModified>`,
      `<ETag>${escapeXml(entityTag(object))}</ETag>`,
      `<Size>${object.size}</Size>`,
      '<StorageClass>STANDARD</StorageClass>',
      '</Contents>');
  }
  for (const entry of entries) {
    if (entry.prefix === undefined) continue;
    parts.push(`<CommonPrefixes><Prefix>${shown(entry.prefix)}</Prefix></CommonPrefixes>`);
  }
  parts.push('</ListBucketResult>');
  return parts.join('');
}

// HEAD and GET of the bucket itself. A lookup that cannot list (the test
// peer's synthetic objects) has no buckets to show.
function serveBucket(req, res, bucket, findObject, region) {
  const known = findObject.hasBucket ? findObject.hasBucket(bucket) : false;
  if (!known) {
    sendError(req, res, 404, 'NoSuchBucket', 'The specified bucket does not exist');
    return;
  }
  if (req.method === 'HEAD') {
    noteRequest(res, 'OK');
    res.writeHead(200, { 'x-amz-bucket-region': region, 'Content-Length': 0 });
    res.end();
    return;
  }
  const params = new URLSearchParams();
  for (const [name, value] of queryPairs(req.url)) {
    if (!params.has(name)) params.append(name, value);
  }
  if (params.get('list-type') !== '2') {
    sendError(req, res, 501, 'NotImplemented',
      'This store lists a bucket with ListObjectsV2 (list-type=2) only');
    return;
  }
  const answer = listObjectsV2(bucket, findObject.list(bucket) ?? [], params);
  if (Array.isArray(answer)) {
    sendError(req, res, ...answer);
    return;
  }
  noteRequest(res, 'OK');
  sendXml(res, 200, answer);
}

// A request handler. `settings`: { accessKey, secretKey, region }.
// `findObject(bucket, key)` gives {size, modified, open(start, end)} or null;
// with `findObject.hasBucket(bucket)` and `findObject.list(bucket)` (as
// folderBucket makes it) the bucket also answers HEAD and ListObjectsV2.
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
      sendError(req, res, 405, 'MethodNotAllowed', 'The store is read-only: only GET and HEAD are served');
      return;
    }
    const refusal = checkSignature(req, credentials);
    if (refusal) {
      sendError(req, res, 403, refusal[0], refusal[1]);
      return;
    }
    const named = splitPath(req.url);
    if (named && named.key === '') {
      serveBucket(req, res, named.bucket, findObject, credentials.region);
      return;
    }
    const object = named && findObject(named.bucket, named.key);
    if (!object) {
      sendError(req, res, 404, 'NoSuchKey', 'The specified key does not exist.');
      return;
    }
    const headers = {
      'Content-Type': 'application/octet-stream',
      'Accept-Ranges': 'bytes',
      'Last-Modified': new Date(wholeSeconds(object.modified)).toUTCString(),
      ETag: entityTag(object),
    };
    const precondition = preconditionStatus(req.headers, headers.ETag, object.modified);
    if (precondition === 412) {
      sendError(req, res, 412, 'PreconditionFailed',
        'At least one of the preconditions you specified did not hold');
      return;
    }
    if (precondition === 304) {
      noteRequest(res, 'NotModified');
      res.writeHead(304, { ETag: headers.ETag, 'Last-Modified': headers['Last-Modified'] });
      res.end();
      return;
    }
    if (req.method === 'HEAD') {
      noteRequest(res, 'OK');
      res.writeHead(200, { ...headers, 'Content-Length': Math.max(0, object.size - announceLess) });
      res.end();
      return;
    }
    let range = requestedRange(req.headers.range, object.size);
    // A range applies only to the version the client already has part of.
    const ifRange = req.headers['if-range'];
    if (range && ifRange !== undefined && ifRange !== headers.ETag &&
        ifRange !== headers['Last-Modified']) {
      range = null;
    }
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
