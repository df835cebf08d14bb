// Checks the AWS Signature Version 4 of an S3 request (Authorization
// header form) by signing the same request with our copy of the secret and
// comparing, so a client with a wrong secret is refused as a real store
// would refuse it.

import crypto from 'node:crypto';

import aws4 from 'aws4';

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
  const headers = {};
  for (const name of signedNames) {
    if (req.headers[name] === undefined) {
      return ['AccessDenied', `Signed header ${name} is missing`];
    }
    headers[name] = req.headers[name];
  }
  const expected = aws4.sign({
    method: req.method,
    host: req.headers.host,
    path: req.url,
    service: 's3',
    region,
    headers,
  }, { accessKeyId: accessKey, secretAccessKey: secretKey || '' });
  const want = /Signature=([0-9a-f]{64})$/.exec(expected.headers.Authorization)[1];
  const wantSigned = /SignedHeaders=([^,]+),/.exec(expected.headers.Authorization)[1];
  if (wantSigned !== signedList ||
      !crypto.timingSafeEqual(Buffer.from(want), Buffer.from(signature))) {
    return ['SignatureDoesNotMatch',
      'The request signature we calculated does not match the signature you provided'];
  }
  return null;
}
