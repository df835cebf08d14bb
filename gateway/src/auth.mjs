// Who may use the gateway: whoever presents the access token, as the
// "token" query of the web chat's address (which then leaves a same-site
// cookie for the page's own requests) or as "Authorization: Bearer <token>".

import crypto from 'node:crypto';

// Compares through digests of equal length, so neither the content nor the
// length of the token shows in the time an answer takes.
export function sameToken(given, token) {
  if (typeof given !== 'string' || given === '' || !token) return false;
  const a = crypto.createHash('sha256').update(given).digest();
  const b = crypto.createHash('sha256').update(token).digest();
  return crypto.timingSafeEqual(a, b);
}

// Cookies belong to a host, not to a port: each gateway names its own.
export function cookieName(port) {
  return `kestrune_token_${port}`;
}

function cookieValue(header, name) {
  for (const part of String(header || '').split(';')) {
    const at = part.indexOf('=');
    if (at > 0 && part.slice(0, at).trim() === name) {
      try {
        return decodeURIComponent(part.slice(at + 1).trim());
      } catch {
        return '';
      }
    }
  }
  return undefined;
}

// How the request proves itself: 'query', 'cookie', 'bearer', or null.
export function authenticate(req, url, { token, port }) {
  const query = url.searchParams.get('token');
  if (query !== null && sameToken(query, token)) return 'query';
  const cookie = cookieValue(req.headers.cookie, cookieName(port));
  if (cookie !== undefined && sameToken(cookie, token)) return 'cookie';
  const header = String(req.headers.authorization || '');
  const bearer = /^Bearer\s+(.+)$/i.exec(header);
  if (bearer && sameToken(bearer[1].trim(), token)) return 'bearer';
  return null;
}

export function setCookieHeader({ token, port }) {
  return `${cookieName(port)}=${encodeURIComponent(token)}; Path=/; HttpOnly; SameSite=Strict`;
}
