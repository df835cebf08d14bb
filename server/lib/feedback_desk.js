// The product site's feedback desk: Corvane's feedback form posts here.
//
//   POST /feedback   Content-Type: application/json
//   {"text": "...", "contact": "...", "product": "...", "version": "...", "language": "..."}
//
// "text" is required (not blank, at most kMaxFeedbackChars characters); the
// other members are optional short texts. Each accepted message is stored
// as one owner-only JSON file in the feedback folder, written whole under a
// temporary name and then renamed, so a reader never finds half a message.
// Answers (JSON): 201 {"result": 1, "id"}; 400 {"result": 0, "error"} for a
// body that is not such an object; 405 for other methods; 408 when the body
// does not arrive within bodyTimeoutMs; 413 for a body over
// kMaxFeedbackBytes; 415 for a body not sent as application/json; 429 with
// Retry-After (seconds) when the client's address has sent its share for now
// or the folder holds all it may; 500 when the message could not be stored.
//
// Anyone may post here, so every refusal comes before the body is read
// where it can, and the connection is closed after it: what a client still
// sends then is never looked at.

import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { methodNotAllowed, readBody, sendJson } from './http_util.js';
import { noteRequest } from './request_log.js';
import { kFeedbackLimits } from './service_config.js';

export const kFeedbackPath = '/feedback';
export const kMaxFeedbackBytes = 64 * 1024;
export const kMaxFeedbackChars = 10000;
const kMaxFieldChars = 200;
// A full folder empties only when someone takes the messages away, which is
// a matter of hours rather than seconds.
const kFullRetrySeconds = 3600;
// While the folder seems full it is counted again at most this often, so a
// flood of refused posts does not become a flood of directory listings.
const kRecountMs = 5000;
// Addresses remembered by the rate limit; the ones seen longest ago are
// forgotten first. Forgetting one only gives it a full allowance again, and
// the folder's quota still bounds what many addresses can store together.
const kMaxClients = 10000;

// The key a client is counted under. An IPv6 host is usually given a whole
// /64 and may send from any address in it, so it is counted by that prefix;
// an IPv4 address mapped into IPv6 counts as itself.
export function clientKey(address = '') {
  const mapped = /^::ffff:(\d+\.\d+\.\d+\.\d+)$/i.exec(address);
  if (mapped) return mapped[1];
  if (!address.includes(':')) return address;
  const [head, tail] = address.replace(/%.*$/, '').split('::');
  const groupsOf = (part) => (part ? part.split(':').flatMap((g) => (g.includes('.') ? ['0', '0'] : [g])) : []);
  const first = groupsOf(head);
  const last = tail === undefined ? [] : groupsOf(tail);
  const groups = [...first, ...Array(Math.max(0, 8 - first.length - last.length)).fill('0'), ...last];
  return `${groups.slice(0, 4).map((g) => (Number.parseInt(g, 16) || 0).toString(16)).join(':')}::/64`;
}

// A token bucket per client: each may send `perMinute` messages at once and
// regains that many a minute, so a person who sends a few in a row is never
// held up while a script is kept to a person's pace. The function takes one
// token for `client` and answers 0, or the seconds until it has one again.
export function createRateLimit(perMinute, now = () => performance.now()) {
  const buckets = new Map();
  const perMs = perMinute / 60000;
  return (client) => {
    const at = now();
    let bucket = buckets.get(client);
    if (bucket) {
      // Taken out and put back, so that the map stays in order of last use.
      buckets.delete(client);
      bucket.tokens = Math.min(perMinute, bucket.tokens + (at - bucket.at) * perMs);
      bucket.at = at;
    } else {
      bucket = { tokens: perMinute, at };
    }
    buckets.set(client, bucket);
    if (buckets.size > kMaxClients) buckets.delete(buckets.keys().next().value);
    if (bucket.tokens >= 1) {
      bucket.tokens -= 1;
      return 0;
    }
    return Math.max(1, Math.ceil((1 - bucket.tokens) / perMs / 1000));
  };
}

// What the feedback folder holds: counted from the disk at the first post,
// and again (at most every kRecountMs) when it seems full, so that room the
// operator has made by taking messages away is found; in between, each
// stored message is added to the count. Leftovers of an interrupted write
// count too: they take the same disk.
function createUsage(folder, { maxMessages, maxBytes }) {
  let usage = null;
  let countedAt = 0;
  const count = () => {
    let entries = [];
    try {
      entries = fs.readdirSync(folder, { withFileTypes: true });
    } catch (error) {
      if (error.code !== 'ENOENT') throw error;
    }
    usage = { messages: 0, bytes: 0 };
    for (const entry of entries) {
      if (!entry.isFile()) continue;
      try {
        usage.bytes += fs.statSync(path.join(folder, entry.name)).size;
        usage.messages += 1;
      } catch {
        // Taken away while being counted.
      }
    }
    countedAt = performance.now();
  };
  return {
    // Whether one more message of `bytes` bytes stays within the quota.
    fits(bytes) {
      const fitsNow = () => usage.messages + 1 <= maxMessages && usage.bytes + bytes <= maxBytes;
      if (!usage) count();
      if (fitsNow()) return true;
      if (performance.now() - countedAt < kRecountMs) return false;
      count();
      return fitsNow();
    },
    add(bytes) {
      usage.messages += 1;
      usage.bytes += bytes;
    },
  };
}

// Whether a Content-Type names JSON in UTF-8. Only JSON is taken: a web page
// may make its visitors' browsers post a form or text/plain anywhere without
// asking, but a post declared application/json must first pass a CORS
// preflight, which this desk never grants.
export function isJsonType(header) {
  if (typeof header !== 'string') return false;
  const [type, ...parameters] = header.split(';').map((part) => part.trim().toLowerCase());
  return type === 'application/json' &&
    parameters.every((p) => !p.startsWith('charset=') || /^charset="?utf-8"?$/.test(p));
}

// The message to store, or a text saying what is wrong with the body.
export function feedbackOf(body) {
  let value;
  try {
    value = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(body));
  } catch {
    return { error: 'the body is not JSON in UTF-8' };
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return { error: 'the body is not a JSON object' };
  if (typeof value.text !== 'string' || value.text.trim() === '') return { error: 'text is missing' };
  if ([...value.text].length > kMaxFeedbackChars) return { error: `text is longer than ${kMaxFeedbackChars} characters` };
  const message = { text: value.text };
  for (const name of ['contact', 'product', 'version', 'language']) {
    if (value[name] === undefined || value[name] === '') continue;
    if (typeof value[name] !== 'string' || [...value[name]].length > kMaxFieldChars) {
      return { error: `${name} must be a text of at most ${kMaxFieldChars} characters` };
    }
    message[name] = value[name];
  }
  return { message };
}

// The file for a message: its id and its text.
function messageFile(message) {
  const received = new Date();
  const id = `${received.toISOString().replace(/[-:]/g, '').replace(/\.\d+Z$/, 'Z')}-${randomUUID()}`;
  const text = `${JSON.stringify({ id, received: received.toISOString(), ...message }, null, 2)}\n`;
  return { id, text };
}

function store(folder, { id, text }) {
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  const file = path.join(folder, `${id}.json`);
  const temporary = `${file}.part`;
  fs.writeFileSync(temporary, text, { mode: 0o600, flag: 'wx' });
  fs.renameSync(temporary, file);
}

// `limits` as kFeedbackLimits (which fills in what it leaves out).
export function createFeedbackDesk(folder, limits = {}) {
  const { perAddressPerMinute, maxMessages, maxBytes, bodyTimeoutMs } = { ...kFeedbackLimits, ...limits };
  const takeToken = createRateLimit(perAddressPerMinute);
  const usage = createUsage(folder, { maxMessages, maxBytes });
  // A refusal, after which the connection is closed rather than read on.
  const refuse = (res, status, note, error, headers = {}) => {
    noteRequest(res, note);
    sendJson(res, status, { result: 0, error }, { Connection: 'close', ...headers });
  };
  const full = (res) => refuse(res, 429, 'folder-full', 'the feedback desk takes no more messages for now',
    { 'Retry-After': String(kFullRetrySeconds) });

  return async (req, res) => {
    if (req.method !== 'POST') {
      methodNotAllowed(res, 'POST');
      return;
    }
    const wait = takeToken(clientKey(req.socket.remoteAddress));
    if (wait > 0) {
      refuse(res, 429, 'rate-limited', 'too many messages from this address; try again later',
        { 'Retry-After': String(wait) });
      return;
    }
    if (!isJsonType(req.headers['content-type'])) {
      refuse(res, 415, 'not-json', 'the body must be sent as application/json');
      return;
    }
    const tooLarge = `the body is larger than ${kMaxFeedbackBytes} bytes`;
    if (Number(req.headers['content-length']) > kMaxFeedbackBytes) {
      refuse(res, 413, 'too-large', tooLarge);
      return;
    }
    try {
      if (!usage.fits(0)) {
        full(res);
        return;
      }
    } catch (failure) {
      refuse(res, 500, 'not-stored', `the message could not be stored (${failure.code || 'error'})`);
      return;
    }
    let read;
    try {
      read = await readBody(req, { limit: kMaxFeedbackBytes, deadlineMs: bodyTimeoutMs });
    } catch {
      return;
    }
    if (read.status === 408) {
      refuse(res, 408, 'body-timeout', `the body did not arrive within ${bodyTimeoutMs} ms`);
      return;
    }
    if (read.status === 413) {
      refuse(res, 413, 'too-large', tooLarge);
      return;
    }
    const { message, error } = feedbackOf(read.body);
    if (error) {
      noteRequest(res, 'refused');
      sendJson(res, 400, { result: 0, error });
      return;
    }
    try {
      const file = messageFile(message);
      const bytes = Buffer.byteLength(file.text);
      if (!usage.fits(bytes)) {
        full(res);
        return;
      }
      store(folder, file);
      usage.add(bytes);
      noteRequest(res, `stored ${file.id}`);
      sendJson(res, 201, { result: 1, id: file.id });
    } catch (failure) {
      noteRequest(res, 'not-stored');
      sendJson(res, 500, { result: 0, error: `the message could not be stored (${failure.code || 'error'})` });
    }
  };
}
