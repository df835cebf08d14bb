// The HTTP exchange with a provider, on Node.js's own http and https
// modules. A provider library, or fetch, would load a large stack of
// modules for one request a turn and keep it in the gateway's memory for
// the rest of its life; the three APIs need no more than a JSON request and
// a JSON answer or a stream of Server-Sent Events.
//
// Node.js's global agents keep connections to a provider open between
// turns, and follow HTTPS_PROXY, HTTP_PROXY and NO_PROXY when the programs
// start the gateway with NODE_USE_ENV_PROXY=1.
//
// Every exchange reports to the turn's ProviderWatch: when the request went
// out, when the answer began and with which status, each piece that
// arrived, a rate limit, and an error the provider reports inside an answer
// it began with a success status.

import { setTimeout as sleep } from 'node:timers/promises';
import { retryAfterSeconds } from '../limits.mjs';
import { eventReader } from './sse.mjs';
import { reportOf } from './stream-errors.mjs';

const http = process.getBuiltinModule('node:http');
// Loaded with the first provider reached over TLS: a local model server
// needs none of it.
let https = null;

// An error answer is read this far for the provider's words; a whole
// answer, of at most a few thousand tokens of text, this far.
const MAX_ERROR_BYTES = 256 * 1024;
const MAX_ANSWER_BYTES = 32 * 1024 * 1024;

// An exchange that failed in one of these ways is tried once more after a
// short pause, as the providers advise: a connection the provider's side
// had closed (a kept-alive one, most often) and its servers' faults.
const RETRY_PAUSE_MS = 500;
const RETRIED_CONNECTION_CODES = new Set(['ECONNRESET', 'EPIPE', 'ECONNREFUSED', 'EAI_AGAIN']);
const retriedStatus = (status) => status === 408 || status === 409 || status >= 500;

// A provider's answer with a status other than 2xx: `status`, and `error`,
// its body as JSON when it is JSON, whose message the user is shown.
export class ProviderHttpError extends Error {
  constructor(status, text) {
    super(text.trim() || 'no details given');
    this.name = 'ProviderHttpError';
    this.status = status;
    try {
      this.error = JSON.parse(text);
    } catch {
      this.error = undefined;
    }
  }
}

function moduleFor(url) {
  if (url.protocol === 'http:') return http;
  if (url.protocol === 'https:') return (https ??= process.getBuiltinModule('node:https'));
  throw new Error(`the address ${url.origin} is neither http:// nor https://`);
}

// Sends the request; resolves with the answer once its status line and
// headers arrived.
function send(address, headers, payload, signal) {
  const url = new URL(address);
  const module = moduleFor(url);
  return new Promise((resolve, reject) => {
    const request = module.request(url, {
      method: 'POST',
      signal,
      headers: {
        'content-type': 'application/json',
        'content-length': payload.length,
        'user-agent': 'kestrune',
        ...headers,
      },
    }, resolve);
    // Also what the answer's failures are reported on later; once the
    // promise is settled this changes nothing.
    request.on('error', reject);
    request.end(payload);
  });
}

// Reads the answer's body whole, up to `limit` bytes; the rest is passed by.
async function readText(response, watch, limit) {
  const chunks = [];
  let size = 0;
  for await (const chunk of response) {
    watch.dataArrived();
    if (size + chunk.length <= limit) chunks.push(chunk);
    size += chunk.length;
  }
  return Buffer.concat(chunks).toString('utf8');
}

// Sends `body` as JSON to `address` and resolves with the answer once it
// began with a success status; any other status throws ProviderHttpError.
async function exchange(address, { headers, body, watch, accept }) {
  const payload = Buffer.from(JSON.stringify(body));
  const sent = { ...headers, accept };
  for (let attempt = 1; ; attempt += 1) {
    watch.requestSent();
    let response;
    try {
      response = await send(address, sent, payload, watch.signal);
    } catch (error) {
      watch.finish();
      if (attempt === 1 && !watch.signal.aborted && RETRIED_CONNECTION_CODES.has(error.code)) {
        await sleep(RETRY_PAUSE_MS, undefined, { signal: watch.signal });
        continue;
      }
      throw error;
    }
    const status = response.statusCode;
    watch.responseBegan(status);
    if (status >= 200 && status < 300) return response;
    // Told to the user at once, with the wait the provider asks for: a
    // retry would only meet the same refusal.
    if (status === 429) watch.rateLimit ??= { seconds: retryAfterSeconds(response.headers) };
    const text = await readText(response, watch, MAX_ERROR_BYTES);
    watch.finish();
    const advice = response.headers['x-should-retry'];
    if (attempt === 1 && status !== 429 && advice !== 'false' && (advice === 'true' || retriedStatus(status))) {
      await sleep(RETRY_PAUSE_MS, undefined, { signal: watch.signal });
      continue;
    }
    throw new ProviderHttpError(status, text);
  }
}

// The error thrown for a report the provider made inside its answer; the
// watch holds what it said.
function reported(watch, report) {
  watch.reported ??= report;
  return new Error('the provider reported an error in its answer');
}

// One request answered whole: resolves with the answer's JSON.
export async function askWhole(address, { headers, body, watch }) {
  const response = await exchange(address, { headers, body, watch, accept: 'application/json' });
  const text = await readText(response, watch, MAX_ANSWER_BYTES);
  watch.finish();
  let answer;
  try {
    answer = JSON.parse(text);
  } catch {
    throw new Error('the answer is not JSON');
  }
  const report = answer?.error !== undefined ? reportOf('', text) : null;
  if (report) throw reported(watch, report);
  return answer;
}

// One request answered as a stream: yields its events as {name, data}. A
// reader that stops early ends the exchange, which tells the provider to
// stop writing.
export async function* askStream(address, { headers, body, watch }) {
  const response = await exchange(address, { headers, body, watch, accept: 'text/event-stream' });
  const events = [];
  const reader = eventReader((name, data) => events.push({ name, data }));
  function* taken() {
    for (const event of events.splice(0)) {
      const report = reportOf(event.name, event.data);
      if (report) throw reported(watch, report);
      yield event;
    }
  }
  try {
    for await (const chunk of response) {
      watch.dataArrived();
      reader.push(chunk);
      yield* taken();
    }
    reader.end();
    yield* taken();
  } finally {
    if (!response.complete) response.destroy();
    watch.finish();
  }
}

// The data of an event as JSON, null for an event without data (a keep-alive
// some servers send); a provider that sends anything else has broken its
// answer.
export function eventJson(data) {
  if (data.trim() === '') return null;
  try {
    return JSON.parse(data);
  } catch {
    throw new Error('the answer carries an event that is not JSON');
  }
}
