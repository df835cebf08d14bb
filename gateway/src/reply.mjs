// How the gateway writes its answers. Every body goes out with its length,
// HEAD included, so that a status check learns the size without the body;
// JSON is never cached; errors carry their code beside their text.

import { errorBody, gatewayError } from './errors.mjs';

export const PAGE_HEADERS = Object.freeze({
  'Content-Security-Policy': "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; font-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'self'",
  'X-Content-Type-Options': 'nosniff',
  'Referrer-Policy': 'no-referrer',
  'Cache-Control': 'no-store',
});

export function send(res, status, body, headers = {}) {
  const data = Buffer.isBuffer(body) ? body : Buffer.from(body);
  res.writeHead(status, { 'Content-Length': data.length, ...headers });
  res.end(res.req.method === 'HEAD' ? undefined : data);
}

// Cookies gather on the answer before it is written: one request may earn
// a session and have an old cookie expired in the same answer. Headers
// given to send() are merged over these, so no handler passes Set-Cookie
// there.
export function addCookie(res, cookie) {
  const before = res.getHeader('Set-Cookie') ?? [];
  res.setHeader('Set-Cookie', [...[before].flat(), cookie]);
}

export function sendJson(res, status, value, headers = {}) {
  send(res, status, JSON.stringify(value), { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store', ...headers });
}

// `failure` is a ChatError or the code of a declared error. A rate limit
// passes the provider's wait on as HTTP says it, for programs that back off
// by the header.
export function sendError(res, failure, headers = {}) {
  const error = typeof failure === 'string' ? gatewayError(failure) : failure;
  const wait = Number.isInteger(error.retryAfterSeconds) ? { 'Retry-After': String(error.retryAfterSeconds) } : {};
  sendJson(res, error.status, errorBody(error), { ...wait, ...headers });
}
