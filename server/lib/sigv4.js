// Checks the AWS Signature Version 4 of an S3 request (Authorization
// header form) by signing the same request with our copy of the secret and
// comparing, so a client with a wrong secret is refused as a real store
// would refuse it. The canonical request is built here over exactly the
// headers the client signed; a signing library that leaves some headers
// out (Range among them) would refuse every ranged request of a real client.

import crypto from 'node:crypto';

// Requests may be at most this far from the store's clock, as on S3.
export const kMaxClockSkewMs = 15 * 60 * 1000;

const kAuthorization = new RegExp(
  '^AWS4-HMAC-SHA256 Credential=([^/]*)/(\\d{8})/([^/]+)/([^/]+)/aws4_request, ?' +
  'SignedHeaders=([a-z0-9;-]+), ?Signature=([0-9a-f]{64})$');

// Null when the request carries a valid signature of `accessKey`, else
// [S3 error code, message].
export function checkSignature(req, { accessKey, secretKey, region = 'auto' }, now = Date.now()) {
  const auth = req.headers.authorization;
  if (!auth) {
    return ['AccessDenied', 'Anonymous access is not allowed'];
  }
  const parts = kAuthorization.exec(auth);
  if (!parts) {
    return ['AuthorizationHeaderMalformed', 'The authorization header is malformed'];
  }
  const [, givenKey, day, givenRegion, service, signedList, signature] = parts;
  if (!accessKey || givenKey !== accessKey) {
    return ['InvalidAccessKeyId', 'The access key id does not exist'];
  }
  if (givenRegion !== region || service !== 's3') {
    return ['AuthorizationHeaderMalformed', `Expected region ${region} and service s3`];
  }
  const signedNames = signedList.split(';');
  for (const required of ['host', 'x-amz-date', 'x-amz-content-sha256']) {
    if (!signedNames.includes(required)) {
      return ['AccessDenied', `Header ${required} must be signed`];
    }
  }
  const amzDate = req.headers['x-amz-date'] || '';
  const stamp = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(amzDate);
  if (!stamp || !amzDate.startsWith(day)) {
    return ['AccessDenied', 'The request date is malformed'];
  }
  const when = Date.UTC(+stamp[1], +stamp[2] - 1, +stamp[3], +stamp[4], +stamp[5], +stamp[6]);
  if (Math.abs(now - when) > kMaxClockSkewMs) {
    return ['RequestTimeTooSkewed', 'The request time is too far from the server time'];
  }
  for (const name of signedNames) {
    if (req.headers[name] === undefined) {
      return ['AccessDenied', `Signed header ${name} is missing`];
    }
  }
  // Signed over exactly the headers the client names, whichever they are:
  // real clients also sign Range, If-Match and the like.
  const expected = computeSignature(req, signedNames, {
    secretKey: secretKey || '', amzDate, scope: `${day}/${region}/s3/aws4_request`,
  });
  if (!crypto.timingSafeEqual(Buffer.from(expected), Buffer.from(signature))) {
    return ['SignatureDoesNotMatch',
      'The request signature we calculated does not match the signature you provided'];
  }
  return null;
}

// RFC 3986 encoding as SigV4 wants it: everything but A-Z a-z 0-9 - _ . ~.
function uriEncode(text) {
  return encodeURIComponent(text).replace(/[!'()*]/g,
    (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
}

function decodeQueryPart(text) {
  try {
    return decodeURIComponent(text.replace(/\+/g, ' '));
  } catch {
    return text;
  }
}

// The query's pairs, each encoded once, sorted by name and then value.
function canonicalQuery(url) {
  const at = url.indexOf('?');
  if (at < 0) return '';
  return url.slice(at + 1).split('&').filter((pair) => pair !== '').map((pair) => {
    const equals = pair.indexOf('=');
    const name = equals < 0 ? pair : pair.slice(0, equals);
    const value = equals < 0 ? '' : pair.slice(equals + 1);
    return [uriEncode(decodeQueryPart(name)), uriEncode(decodeQueryPart(value))];
  }).sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0))
    .map(([name, value]) => `${name}=${value}`).join('&');
}

function hmac(key, text) {
  return crypto.createHmac('sha256', key).update(text, 'utf8').digest();
}

// The signature of the request as S3 computes it: the path as sent (S3
// does not normalise it), the canonical query, the named headers with
// their blanks folded, and the payload hash the client declared.
function computeSignature(req, signedNames, { secretKey, amzDate, scope }) {
  const at = req.url.indexOf('?');
  const path = at < 0 ? req.url : req.url.slice(0, at);
  const headers = signedNames.map((name) => {
    const value = Array.isArray(req.headers[name]) ? req.headers[name].join(',') : req.headers[name];
    return `${name}:${String(value).trim().replace(/\s+/g, ' ')}\n`;
  }).join('');
  const canonical = [req.method, path || '/', canonicalQuery(req.url), headers,
    signedNames.join(';'), req.headers['x-amz-content-sha256']].join('\n');
  const toSign = ['AWS4-HMAC-SHA256', amzDate, scope,
    crypto.createHash('sha256').update(canonical, 'utf8').digest('hex')].join('\n');
  const [day, region, service] = scope.split('/');
  let key = hmac(`AWS4${secretKey}`, day);
  key = hmac(key, region);
  key = hmac(key, service);
  key = hmac(key, 'aws4_request');
  return crypto.createHmac('sha256', key).update(toSign, 'utf8').digest('hex');
}
