// Checks the AWS Signature Version 4 of an S3 request by signing the same
// request with our copy of the secret and comparing, so a client with a
// wrong secret is refused as a real store would refuse it. Two forms are
// taken: the Authorization header (what SDKs and the programs send) and
// the query string of a presigned URL (what a browser, curl or a plain
// HTTP download is handed). The canonical request is built here over
// exactly the headers the client signed; a signing library that leaves
// some headers out (Range among them) would refuse every ranged request of
// a real client.

import crypto from 'node:crypto';

// Requests may be at most this far from the store's clock, as on S3.
export const kMaxClockSkewMs = 15 * 60 * 1000;

// The longest life S3 lets a presigned URL have.
export const kMaxPresignedSeconds = 7 * 24 * 60 * 60;

const kAuthorization = new RegExp(
  '^AWS4-HMAC-SHA256 Credential=([^/]*)/(\\d{8})/([^/]+)/([^/]+)/aws4_request, ?' +
  'SignedHeaders=([a-z0-9;-]+), ?Signature=([0-9a-f]{64})$');
const kCredential = /^([^/]*)\/(\d{8})\/([^/]+)\/([^/]+)\/aws4_request$/;
const kAmzDate = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/;

// The query parameters a presigned URL carries its signature in.
const kQueryAuth = ['X-Amz-Algorithm', 'X-Amz-Credential', 'X-Amz-Date', 'X-Amz-Expires',
  'X-Amz-SignedHeaders', 'X-Amz-Signature'];

// Null when the request carries a valid signature of `accessKey`, else
// [S3 error code, message].
export function checkSignature(req, { accessKey, secretKey, region = 'auto' }, now = Date.now()) {
  const pairs = queryPairs(req.url);
  const presigned = pairs.some(([name]) => kQueryAuth.includes(name));
  const auth = req.headers.authorization;
  if (presigned && auth !== undefined) {
    return ['InvalidArgument',
      'Only one auth mechanism allowed: the query string or the Authorization header'];
  }
  if (presigned) return checkPresigned(req, pairs, { accessKey, secretKey, region }, now);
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
  const when = parseAmzDate(amzDate);
  if (when === null || !amzDate.startsWith(day)) {
    return ['AccessDenied', 'The request date is malformed'];
  }
  if (Math.abs(now - when) > kMaxClockSkewMs) {
    return ['RequestTimeTooSkewed', 'The request time is too far from the server time'];
  }
  const missing = signedNames.find((name) => req.headers[name] === undefined);
  if (missing) {
    return ['AccessDenied', `Signed header ${missing} is missing`];
  }
  // Signed over exactly the headers the client names, whichever they are:
  // real clients also sign Range, If-Match and the like.
  const expected = computeSignature(req, signedNames, {
    secretKey: secretKey || '', amzDate, scope: `${day}/${region}/s3/aws4_request`,
    query: canonicalQuery(pairs), payloadHash: req.headers['x-amz-content-sha256'],
  });
  return sameSignature(expected, signature);
}

// A presigned URL: the same signature, with the date, scope and signed
// header names in the query, the query itself signed except for the
// signature, and the body never hashed. It is good from its date for the
// seconds it names, a week at most.
function checkPresigned(req, pairs, { accessKey, secretKey, region }, now) {
  const params = {};
  for (const [name, value] of pairs) {
    if (!kQueryAuth.includes(name)) continue;
    if (name in params) {
      return ['AuthorizationQueryParametersError', `${name} is given more than once`];
    }
    params[name] = value;
  }
  const absent = kQueryAuth.find((name) => params[name] === undefined);
  if (absent) {
    return ['AuthorizationQueryParametersError',
      `A presigned URL needs ${kQueryAuth.join(', ')}; ${absent} is missing`];
  }
  if (params['X-Amz-Algorithm'] !== 'AWS4-HMAC-SHA256') {
    return ['AuthorizationQueryParametersError', 'X-Amz-Algorithm must be AWS4-HMAC-SHA256'];
  }
  const credential = kCredential.exec(params['X-Amz-Credential']);
  if (!credential) {
    return ['AuthorizationQueryParametersError',
      'X-Amz-Credential must be <access key>/<yyyymmdd>/<region>/s3/aws4_request'];
  }
  const [, givenKey, day, givenRegion, service] = credential;
  if (!accessKey || givenKey !== accessKey) {
    return ['InvalidAccessKeyId', 'The access key id does not exist'];
  }
  if (givenRegion !== region || service !== 's3') {
    return ['AuthorizationQueryParametersError', `Expected region ${region} and service s3`];
  }
  const amzDate = params['X-Amz-Date'];
  const when = parseAmzDate(amzDate);
  if (when === null || !amzDate.startsWith(day)) {
    return ['AuthorizationQueryParametersError', 'X-Amz-Date must be yyyymmddThhmmssZ of the credential day'];
  }
  const expires = params['X-Amz-Expires'];
  if (!/^\d{1,7}$/.test(expires) || Number(expires) > kMaxPresignedSeconds) {
    return ['AuthorizationQueryParametersError',
      `X-Amz-Expires must be a number of seconds from 0 to ${kMaxPresignedSeconds} (a week)`];
  }
  if (when - now > kMaxClockSkewMs) {
    return ['AccessDenied', 'Request is not valid yet: X-Amz-Date lies in the future'];
  }
  if (now > when + Number(expires) * 1000) {
    return ['AccessDenied', 'Request has expired: X-Amz-Date plus X-Amz-Expires has passed'];
  }
  if (!/^[a-z0-9;-]+$/.test(params['X-Amz-SignedHeaders'])) {
    return ['AuthorizationQueryParametersError', 'X-Amz-SignedHeaders is malformed'];
  }
  const signedNames = params['X-Amz-SignedHeaders'].split(';');
  if (!signedNames.includes('host')) {
    return ['AccessDenied', 'Header host must be signed'];
  }
  const missing = signedNames.find((name) => req.headers[name] === undefined);
  if (missing) {
    return ['AccessDenied', `Signed header ${missing} is missing`];
  }
  if (!/^[0-9a-f]{64}$/.test(params['X-Amz-Signature'])) {
    return ['AuthorizationQueryParametersError', 'X-Amz-Signature must be 64 hexadecimal digits'];
  }
  const expected = computeSignature(req, signedNames, {
    secretKey: secretKey || '', amzDate, scope: `${day}/${region}/s3/aws4_request`,
    query: canonicalQuery(pairs.filter(([name]) => name !== 'X-Amz-Signature')),
    payloadHash: 'UNSIGNED-PAYLOAD',
  });
  return sameSignature(expected, params['X-Amz-Signature']);
}

function sameSignature(expected, given) {
  if (!crypto.timingSafeEqual(Buffer.from(expected), Buffer.from(given))) {
    return ['SignatureDoesNotMatch',
      'The request signature we calculated does not match the signature you provided'];
  }
  return null;
}

// Milliseconds since the epoch of an X-Amz-Date, or null.
function parseAmzDate(text) {
  const stamp = kAmzDate.exec(text);
  if (!stamp) return null;
  return Date.UTC(+stamp[1], +stamp[2] - 1, +stamp[3], +stamp[4], +stamp[5], +stamp[6]);
}

// RFC 3986 encoding as SigV4 wants it: everything but A-Z a-z 0-9 - _ . ~.
export function uriEncode(text) {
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

// The query's [name, value] pairs, decoded, in the order sent.
export function queryPairs(url) {
  const at = url.indexOf('?');
  if (at < 0) return [];
  return url.slice(at + 1).split('&').filter((pair) => pair !== '').map((pair) => {
    const equals = pair.indexOf('=');
    const name = equals < 0 ? pair : pair.slice(0, equals);
    const value = equals < 0 ? '' : pair.slice(equals + 1);
    return [decodeQueryPart(name), decodeQueryPart(value)];
  });
}

// The pairs, each encoded once, sorted by name and then value.
function canonicalQuery(pairs) {
  return pairs.map(([name, value]) => [uriEncode(name), uriEncode(value)])
    .sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0))
    .map(([name, value]) => `${name}=${value}`).join('&');
}

function hmac(key, text) {
  return crypto.createHmac('sha256', key).update(text, 'utf8').digest();
}

// The signature of the request as S3 computes it: the path as sent (S3
// does not normalise it), the canonical query, the named headers with
// their blanks folded, and the payload hash.
function computeSignature(req, signedNames, { secretKey, amzDate, scope, query, payloadHash }) {
  const at = req.url.indexOf('?');
  const path = at < 0 ? req.url : req.url.slice(0, at);
  const headers = signedNames.map((name) => {
    const value = Array.isArray(req.headers[name]) ? req.headers[name].join(',') : req.headers[name];
    return `${name}:${String(value).trim().replace(/\s+/g, ' ')}\n`;
  }).join('');
  const canonical = [req.method, path || '/', query, headers,
    signedNames.join(';'), payloadHash].join('\n');
  const toSign = ['AWS4-HMAC-SHA256', amzDate, scope,
    crypto.createHash('sha256').update(canonical, 'utf8').digest('hex')].join('\n');
  const [day, region, service] = scope.split('/');
  let key = hmac(`AWS4${secretKey}`, day);
  key = hmac(key, region);
  key = hmac(key, service);
  key = hmac(key, 'aws4_request');
  return crypto.createHmac('sha256', key).update(toSign, 'utf8').digest('hex');
}
