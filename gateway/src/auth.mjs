// Who may use the gateway. Programs show the access token as
// "Authorization: Bearer <token>". A browser never sees the token: the chat
// window mints a one-time code with it, opens the chat with "?code=<code>",
// and the gateway trades the code for a session cookie. The token is thus in
// no address, history, log or cookie, and the cookie is worth nothing to a
// listener on another port.

import crypto from 'node:crypto';

// How long a code stays good, and how many may wait at once: enough for a
// window that opens the chat a few times in a row, too few to pile up.
export const CODE_LIFE_SECONDS = 60;
export const MAX_CODES = 32;

// A session lasts as long as a browser keeps the cookie, up to this age;
// a clock a little behind the gateway's is no reason to refuse one.
export const SESSION_LIFE_SECONDS = 30 * 24 * 3600;
const SESSION_SKEW_SECONDS = 60;
const SESSION_LABEL = 'kestrune-session\0';

// Compares through digests of equal length, so neither the content nor the
// length of the secret shows in the time an answer takes.
export function sameToken(given, token) {
  if (typeof given !== 'string' || given === '' || !token) return false;
  const a = crypto.createHash('sha256').update(given).digest();
  const b = crypto.createHash('sha256').update(token).digest();
  return crypto.timingSafeEqual(a, b);
}

// Cookies belong to a host, not to a port: each gateway names its own.
export function sessionCookieName(port) {
  return `kestrune_session_${port}`;
}

// The cookie earlier gateways left, which held the token itself.
export function oldCookieName(port) {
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

function sessionMac(token, body) {
  return crypto.createHmac('sha256', token).update(`${SESSION_LABEL}${body}`).digest('base64url');
}

// A session is signed with the token rather than kept: it outlives a
// restart of the gateway, and a new token ends every session at once.
export function newSession(token, nowMs = Date.now()) {
  const body = `v1.${Math.floor(nowMs / 1000)}.${crypto.randomBytes(18).toString('base64url')}`;
  return `${body}.${sessionMac(token, body)}`;
}

export function validSession(value, token, nowMs = Date.now()) {
  const parts = /^(v1\.(\d{1,15})\.[A-Za-z0-9_-]{16,64})\.([A-Za-z0-9_-]{43})$/.exec(String(value ?? ''));
  if (!parts || !token) return false;
  // The signature is checked whatever the age, so that the time taken says
  // nothing about which part was wrong.
  const signed = sameToken(parts[3], sessionMac(token, parts[1]));
  const age = Math.floor(nowMs / 1000) - Number(parts[2]);
  return signed && age < SESSION_LIFE_SECONDS && age >= -SESSION_SKEW_SECONDS;
}

function bearerOf(req) {
  const bearer = /^Bearer\s+(.+)$/i.exec(String(req.headers.authorization || ''));
  return bearer ? bearer[1].trim() : undefined;
}

// Whether the request shows the token itself, which minting a code needs.
export function showsToken(req, { token }) {
  return sameToken(bearerOf(req), token);
}

// How the request proves itself: 'cookie', 'bearer', or null.
export function authenticate(req, { token, port }, nowMs = Date.now()) {
  const session = cookieValue(req.headers.cookie, sessionCookieName(port));
  if (session !== undefined && validSession(session, token, nowMs)) return 'cookie';
  if (showsToken(req, { token })) return 'bearer';
  return null;
}

export function sessionCookie({ port }, session) {
  return `${sessionCookieName(port)}=${session}; Path=/; HttpOnly; SameSite=Strict`;
}

// The expiry of the old token cookie, for a request that still carries it;
// null for any other.
export function oldCookieExpiry(req, { port }) {
  if (cookieValue(req.headers.cookie, oldCookieName(port)) === undefined) return null;
  return `${oldCookieName(port)}=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict`;
}

// The codes minted and not yet spent, in memory only: a restart forgets
// them, which costs a window nothing but a new code. Their life runs on
// the monotonic clock, which a changed wall clock does not stretch.
export class SessionCodes {
  constructor({ lifeSeconds = CODE_LIFE_SECONDS, max = MAX_CODES, now = () => performance.now() } = {}) {
    this.lifeMs = lifeSeconds * 1000;
    this.max = max;
    this.now = now;
    this.waiting = [];
  }

  get lifeSeconds() {
    return this.lifeMs / 1000;
  }

  mint() {
    const code = crypto.randomBytes(32).toString('base64url');
    this.waiting.push({ code, until: this.now() + this.lifeMs });
    // The oldest gives way: a window that lost its code mints another.
    if (this.waiting.length > this.max) this.waiting.splice(0, this.waiting.length - this.max);
    return code;
  }

  // True once for a code that was minted here and has not expired.
  spend(given) {
    const now = this.now();
    this.waiting = this.waiting.filter((entry) => entry.until > now);
    // Every waiting code is compared, so the time taken does not tell
    // which of them came close.
    let found = -1;
    this.waiting.forEach((entry, index) => {
      if (sameToken(given, entry.code)) found = index;
    });
    if (found < 0) return false;
    this.waiting.splice(found, 1);
    return true;
  }
}
