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
// body that is not such an object; 413 for a body over kMaxFeedbackBytes;
// 405 for other methods; 500 when the message could not be stored.

import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { methodNotAllowed, sendJson } from './http_util.js';
import { noteRequest } from './request_log.js';

export const kFeedbackPath = '/feedback';
export const kMaxFeedbackBytes = 64 * 1024;
export const kMaxFeedbackChars = 10000;
const kMaxFieldChars = 200;

// The body, or null when it is larger than `limit`. A larger body is read
// to its end without being kept, so the client still gets the answer; one
// far larger ends the connection.
function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > 16 * limit) {
        req.destroy();
        reject(new Error('far too large'));
      } else if (size <= limit) {
        chunks.push(chunk);
      }
    });
    req.on('end', () => resolve(size > limit ? null : Buffer.concat(chunks)));
    req.on('error', reject);
  });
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

function store(folder, message) {
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  const received = new Date();
  const id = `${received.toISOString().replace(/[-:]/g, '').replace(/\.\d+Z$/, 'Z')}-${randomUUID()}`;
  const file = path.join(folder, `${id}.json`);
  const temporary = `${file}.part`;
  fs.writeFileSync(temporary, `${JSON.stringify({ id, received: received.toISOString(), ...message }, null, 2)}\n`,
    { mode: 0o600, flag: 'wx' });
  fs.renameSync(temporary, file);
  return id;
}

export function createFeedbackDesk(folder) {
  return async (req, res) => {
    if (req.method !== 'POST') {
      methodNotAllowed(res, 'POST');
      return;
    }
    let body;
    try {
      body = await readBody(req, kMaxFeedbackBytes);
    } catch {
      return;
    }
    if (body === null) {
      sendJson(res, 413, { result: 0, error: `the body is larger than ${kMaxFeedbackBytes} bytes` });
      return;
    }
    const { message, error } = feedbackOf(body);
    if (error) {
      noteRequest(res, 'refused');
      sendJson(res, 400, { result: 0, error });
      return;
    }
    try {
      const id = store(folder, message);
      noteRequest(res, `stored ${id}`);
      sendJson(res, 201, { result: 1, id });
    } catch (failure) {
      noteRequest(res, 'not-stored');
      sendJson(res, 500, { result: 0, error: `the message could not be stored (${failure.code || 'error'})` });
    }
  };
}
