// The configuration page: answers the programs' start-up query with the
// object-store credentials, each enciphered under the credential key the
// programs hold. The query is signed with a suffix the programs hold too;
// an unsigned or wrongly signed query is refused.

import crypto from 'node:crypto';

import { noteRequest, pathOf } from './request_log.js';
import { methodNotAllowed, notFound, sendJson } from './http_util.js';

export const kProductId = 1121;

// MD5 over the signed text followed by the 16-byte suffix, in lower-case hex.
export function signQuery(text, suffix) {
  return crypto.createHash('md5').update(Buffer.concat([Buffer.from(text, 'latin1'), suffix]))
    .digest('hex');
}

// AES-128-ECB over the text padded with zero bytes to whole blocks (at
// least one), in standard base64: the programs take the plaintext up to its
// first zero byte and remove no padding.
export function encipherCredential(text, key) {
  const plain = Buffer.from(text, 'utf8');
  const padded = Buffer.alloc(Math.max(16, Math.ceil(plain.length / 16) * 16));
  plain.copy(padded);
  const cipher = crypto.createCipheriv('aes-128-ecb', key, null);
  cipher.setAutoPadding(false);
  return Buffer.concat([cipher.update(padded), cipher.final()]).toString('base64');
}

export function decipherCredential(base64, key) {
  const decipher = crypto.createDecipheriv('aes-128-ecb', key, null);
  decipher.setAutoPadding(false);
  const plain = Buffer.concat([decipher.update(Buffer.from(base64, 'base64')), decipher.final()]);
  const zero = plain.indexOf(0);
  return plain.subarray(0, zero < 0 ? plain.length : zero).toString('utf8');
}

// True when the raw query is "<text>&s=<md5 of text + suffix>" and the text
// names this product.
export function querySignatureValid(query, suffix) {
  const match = /^(.*)&s=([0-9a-f]{32})$/.exec(query);
  if (!match) return false;
  const fields = new URLSearchParams(match[1]);
  if (fields.get('product_id') !== String(kProductId)) return false;
  const expected = Buffer.from(signQuery(match[1], suffix));
  return crypto.timingSafeEqual(expected, Buffer.from(match[2]));
}

function decodeKey(base64, what) {
  const key = Buffer.from(base64 || '', 'base64');
  if (key.length !== 16) throw new Error(`${what} must be 16 bytes in base64`);
  return key;
}

// A request handler. `settings`: { path, signSuffix, credentialKey (both
// base64), credentials: {accountId, accessKey, secretKey, bucket} }.
// `answers` lets a caller add answers for further paths below `path` (the
// loopback peer's test answers): (subPath) => text or null.
export function createConfigPage(settings, { answers = null, delayMs = 0, onChecked = null } = {}) {
  const suffix = decodeKey(settings.signSuffix, 'the signing suffix');
  const key = decodeKey(settings.credentialKey, 'the credential key');
  const route = settings.path || '/api/config';
  const credentials = settings.credentials || {};
  const field = (value) => {
    // A value given as {"raw": text} goes out unenciphered (answers that
    // must not decipher, for tests).
    if (value && typeof value === 'object' && 'raw' in value) return String(value.raw);
    return encipherCredential(value === undefined || value === null ? '' : String(value), key);
  };
  const answer = () => JSON.stringify({
    result: 1,
    msg: 'ok',
    cf_config: {
      aid: field(credentials.accountId),
      ak: field(credentials.accessKey),
      sk: field(credentials.secretKey),
      bucket: field(credentials.bucket),
    },
  });

  return (req, res) => {
    const requestPath = pathOf(req.url);
    const below = requestPath.startsWith(`${route}/`) ? requestPath.slice(route.length) : null;
    if (requestPath !== route && (below === null || !answers)) {
      notFound(res);
      return;
    }
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      methodNotAllowed(res);
      return;
    }
    const at = req.url.indexOf('?');
    const valid = querySignatureValid(at < 0 ? '' : req.url.slice(at + 1), suffix);
    noteRequest(res, valid ? 'signature-ok' : 'signature-bad');
    if (onChecked) onChecked(requestPath, valid);
    if (!valid) {
      sendJson(res, 403, { result: 0, msg: 'signature' });
      return;
    }
    setTimeout(() => {
      const text = below === null ? answer() : answers(below, answer);
      if (text === null || text === undefined) {
        notFound(res);
        return;
      }
      const body = Buffer.from(text, 'utf8');
      res.writeHead(200, {
        'Content-Type': 'application/json; charset=utf-8',
        'Content-Length': body.length,
        'Cache-Control': 'no-store',
      });
      res.end(req.method === 'HEAD' ? undefined : body);
    }, delayMs);
  };
}
