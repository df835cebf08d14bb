// The route table and the error codes: one row per method and path, each
// answered by a named function; and every declared error code is what a
// real request gets, with the declared status and, where the text is fixed,
// the declared text.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';
import { ERRORS } from '../src/errors.mjs';
import { ROUTES } from '../src/routes.mjs';
import { MAX_SUBSCRIBERS } from '../src/events.mjs';
import { answerOf, chat, gatewayWith, readEvents, TOKEN } from './helpers.mjs';
import { usageProvider } from './usage_provider.mjs';

const REQUEST_TIMEOUT_MS = 10000;

test('the route table has one row per method and path, each answered by a named function', () => {
  const seen = new Set();
  for (const { method, path: where, handler } of ROUTES) {
    const key = `${method} ${where}`;
    assert.ok(!seen.has(key), `${key} is in the table twice`);
    seen.add(key);
    assert.match(method, /^[A-Z]+$/, key);
    assert.equal(typeof handler, 'function', key);
    assert.match(handler.name, /^[a-z]\w*$/i, `${key} is answered by an anonymous function`);
  }
});

// One request with exactly these headers (fetch would set Host itself); a
// header given as null is left out.
function call(port, method, target, headers, body) {
  const all = { Host: `127.0.0.1:${port}`, Authorization: `Bearer ${TOKEN}`, ...headers };
  for (const name of Object.keys(all)) if (all[name] === null) delete all[name];
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port, method, path: target, headers: all, setHost: false }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, type: response.headers['content-type'] ?? '', text: Buffer.concat(chunks).toString('utf8') }));
    });
    request.setTimeout(REQUEST_TIMEOUT_MS, () => request.destroy(new Error(`no answer within ${REQUEST_TIMEOUT_MS} ms`)));
    request.on('error', reject);
    request.end(body);
  });
}

// The target is turned into a URL under the gateway's own address, which
// Node's HTTP parser never lets fail; the code stays for a parser that does.
const NO_REQUEST_REACHES = ['ERR_MALFORMED_TARGET'];

test('every declared error code is what a real request gets', { timeout: 60000 }, async (t) => {
  const limits = { firstByteSeconds: 0.6, idleSeconds: 0.4 };
  const [missing, unconfigured, cut, mute, limited, reporting, capped] = await Promise.all([
    // Room for one small conversation: the question is kept before the
    // provider is asked, so the missing model does not stand in the way.
    gatewayWith(t, 'openai/missing-model', { configure: (config) => { config.gateway.conversations = { maxCount: 1, maxConversationBytes: 1024 }; } }),
    gatewayWith(t, '', { configure: (config) => { delete config.agents.defaults.model.primary; } }),
    gatewayWith(t, 'openai/cut-short'),
    gatewayWith(t, 'openai/mute-model', { configure: (config) => { config.models.timeouts = limits; } }),
    gatewayWith(t, 'openai/busy-model', {
      mock: (request, res) => {
        res.writeHead(429, { 'Content-Type': 'application/json', 'Retry-After': '55' });
        res.end('{"error":{"message":"Rate limit reached.","type":"requests"}}');
      },
    }),
    // A piece of text first, so that the error arrives in the open stream.
    gatewayWith(t, 'openai/talk-model', {
      mock: (request, res) => {
        res.writeHead(200, { 'Content-Type': 'text/event-stream' });
        res.end('data: {"choices":[{"index":0,"delta":{"content":"Hi"}}]}\n\ndata: {"error":{"message":"Overloaded."}}\n\n');
      },
    }),
    // A priced model whose first answer spends the whole cap.
    gatewayWith(t, 'openai/priced-model', {
      mock: usageProvider(),
      configure: (config) => {
        config.models.providers.openai.models = [{ id: 'priced-model', cost: { input: 1000, output: 1000 } }];
        config.usage = { dailyCap: 0.01 };
      },
    }),
  ]);
  const gateways = { missing, unconfigured, cut, mute, limited, reporting, capped };
  assert.equal((await answerOf(await chat(capped.gateway, 'spend it all'), false)).error, null);
  // Every event stream the gateway holds taken, until the test ends.
  const streams = [];
  t.after(() => streams.forEach((request) => request.destroy()));
  for (let i = 0; i < MAX_SUBSCRIBERS; i++) {
    await new Promise((resolve, reject) => {
      const request = http.get({ host: '127.0.0.1', port: capped.gateway.port, path: '/api/events', headers: { Authorization: `Bearer ${TOKEN}` } }, (response) => {
        assert.equal(response.statusCode, 200);
        resolve();
      });
      request.setTimeout(REQUEST_TIMEOUT_MS, () => request.destroy(new Error('no event stream')));
      request.on('error', reject);
      streams.push(request);
    });
  }
  // A conversation file the gateway cannot read as one.
  fs.mkdirSync(path.join(missing.folder, '.kestrune', 'conversations', 'unreadable-one.json'), { recursive: true });

  const json = { 'Content-Type': 'application/json' };
  const hi = { role: 'user', content: 'hi' };
  const turn = (messages, extra = {}) => JSON.stringify({ messages, ...extra });
  const EVENT = 'event';
  // The smallest PNG header, and a picture past the limit.
  const png = Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), Buffer.alloc(24)]).toString('base64');
  const image = (data = png, extra = {}) => ({ role: 'user', content: 'what is this?', images: [{ name: 'p.png', type: 'image/png', data, ...extra }] });
  const huge = Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), Buffer.alloc(5 * 1024 * 1024)]).toString('base64');
  const cases = [
    // [code, gateway, method, path, headers, body, answered as an "error" event of the stream]
    ['ERR_MISDIRECTED_REQUEST', 'missing', 'GET', '/health', { Host: 'evil.example' }],
    ['ERR_FOREIGN_ORIGIN', 'missing', 'GET', '/api/info', { Origin: 'http://evil.example' }],
    ['ERR_UNAUTHORIZED', 'missing', 'GET', '/api/info', { Authorization: null }],
    ['ERR_NOT_FOUND', 'missing', 'GET', '/api/nothing'],
    ['ERR_NOT_FOUND', 'missing', 'POST', '/health'],
    ['ERR_NOT_FOUND', 'missing', 'GET', '/assets/nothing.js'],
    ['ERR_NO_SUCH_CONVERSATION', 'missing', 'GET', '/api/conversations/never-written'],
    ['ERR_NO_SUCH_CONVERSATION', 'missing', 'DELETE', '/api/conversations/never-written'],
    ['ERR_NO_SUCH_CONVERSATION', 'missing', 'POST', '/api/conversations/..%2Fkestrune'],
    ['ERR_UNSUPPORTED_MEDIA_TYPE', 'missing', 'POST', '/api/chat', { 'Content-Type': 'text/plain' }, turn([hi])],
    ['ERR_BODY_TOO_LARGE', 'missing', 'POST', '/api/chat', json, turn([{ role: 'user', content: 'x'.repeat(1100000) }])],
    ['ERR_INVALID_JSON', 'missing', 'POST', '/api/chat', json, 'nope'],
    ['ERR_INVALID_MESSAGES', 'missing', 'POST', '/api/chat', json, '{"messages":[]}'],
    ['ERR_TOO_MANY_MESSAGES', 'missing', 'POST', '/api/chat', json, turn(Array(501).fill(hi))],
    ['ERR_INVALID_MESSAGE', 'missing', 'POST', '/api/chat', json, turn([{ role: 'system', content: 'x' }])],
    ['ERR_LAST_MESSAGE_NOT_USER', 'missing', 'POST', '/api/chat', json, turn([hi, { role: 'assistant', content: 'b' }])],
    ['ERR_INVALID_STREAM', 'missing', 'POST', '/api/chat', json, turn([hi], { stream: 'yes' })],
    ['ERR_INVALID_CONVERSATION_ID', 'missing', 'POST', '/api/chat', json, turn([hi], { conversation: '../../kestrune' })],
    ['ERR_INVALID_DATE', 'missing', 'GET', '/api/usage?from=2026-02-30'],
    ['ERR_INVALID_GROUP', 'missing', 'GET', '/api/usage?group=hour'],
    ['ERR_INVALID_QUERY', 'missing', 'GET', `/api/conversations?q=${'w'.repeat(201)}`],
    ['ERR_INVALID_IMAGE', 'missing', 'POST', '/api/chat', json, turn([image('not base64!')])],
    ['ERR_INVALID_IMAGE', 'missing', 'POST', '/api/chat', json, turn([image(Buffer.from('GIF89a and more').toString('base64'))])],
    ['ERR_IMAGE_TOO_LARGE', 'missing', 'POST', '/api/chat', json, turn([image(huge)])],
    ['ERR_TOO_MANY_IMAGES', 'missing', 'POST', '/api/chat', json, turn([{ ...image(), images: Array(5).fill(image().images[0]) }])],
    ['ERR_IMAGE_NOT_SUPPORTED', 'missing', 'POST', '/api/chat', json, turn([image()], { conversation: 'never-kept' })],
    ['ERR_SPENDING_CAP', 'capped', 'POST', '/api/chat', json, turn([hi])],
    ['ERR_SPENDING_CAP', 'capped', 'POST', '/api/chat', json, turn([hi], { stream: true })],
    ['ERR_TOO_MANY_SUBSCRIBERS', 'capped', 'GET', '/api/events'],
    ['ERR_MODEL_NOT_FOUND', 'missing', 'POST', '/api/chat', json, turn([hi], { conversation: 'the-only-one' })],
    ['ERR_CONVERSATION_STORE_FULL', 'missing', 'POST', '/api/chat', json, turn([hi], { conversation: 'one-too-many' })],
    ['ERR_CONVERSATION_TOO_LARGE', 'missing', 'POST', '/api/chat', json, turn([{ role: 'user', content: 'x'.repeat(2000) }], { conversation: 'the-only-one' })],
    ['ERR_MODEL_NOT_FOUND', 'missing', 'POST', '/api/chat', json, turn([hi])],
    ['ERR_MODEL_NOT_FOUND', 'missing', 'POST', '/api/chat', json, turn([hi], { stream: true })],
    ['ERR_INTERNAL', 'missing', 'GET', '/api/conversations/unreadable-one'],
    ['ERR_NO_MODEL_CONFIGURED', 'unconfigured', 'POST', '/api/chat', json, turn([hi])],
    ['ERR_PROVIDER', 'cut', 'POST', '/api/chat', json, turn([hi])],
    ['ERR_PROVIDER', 'cut', 'POST', '/api/chat', json, turn([hi], { stream: true }), EVENT],
    ['ERR_PROVIDER_RATE_LIMITED', 'limited', 'POST', '/api/chat', json, turn([hi])],
    ['ERR_PROVIDER_RATE_LIMITED', 'limited', 'POST', '/api/chat', json, turn([hi], { stream: true })],
    ['ERR_PROVIDER_STREAM_ERROR', 'reporting', 'POST', '/api/chat', json, turn([hi], { stream: true }), EVENT],
    ['ERR_PROVIDER_TIMEOUT', 'mute', 'POST', '/api/chat', json, turn([hi])],
    ['ERR_PROVIDER_TIMEOUT', 'mute', 'POST', '/api/chat', json, turn([hi], { stream: true }), EVENT],
  ];
  assert.deepEqual(new Set([...cases.map(([code]) => code), ...NO_REQUEST_REACHES]), new Set(Object.keys(ERRORS)),
    'each declared code has a request here that gets it');

  for (const [code, name, method, target, headers = {}, body, answer] of cases) {
    const what = `${code}: ${method} ${target}`;
    const { status, message } = ERRORS[code];
    const response = await call(gateways[name].gateway.port, method, target, headers, body);
    let failure;
    if (answer === EVENT) {
      assert.equal(response.status, 200, what);
      assert.match(response.type, /^text\/event-stream/, what);
      const events = await readEvents(new Response(response.text));
      const last = events.at(-1);
      assert.equal(last.event, 'error', what);
      assert.equal(last.data.status, status, what);
      failure = { error: last.data.error, code: last.data.code };
    } else {
      assert.equal(response.status, status, what);
      assert.match(response.type, /^application\/json/, what);
      // A rate limit carries the provider's wait beside its text, a
      // spending cap its figures.
      const { retryAfterSeconds, period, cap, spent, currency, ...body } = JSON.parse(response.text);
      assert.equal(retryAfterSeconds, code === 'ERR_PROVIDER_RATE_LIMITED' ? 55 : undefined, what);
      if (code === 'ERR_SPENDING_CAP') {
        assert.deepEqual({ period, cap, currency }, { period: 'day', cap: 0.01, currency: 'USD' }, what);
        assert.ok(spent >= cap, what);
      } else {
        assert.deepEqual([period, cap, spent, currency], [undefined, undefined, undefined, undefined], what);
      }
      failure = body;
    }
    assert.deepEqual(failure, { error: message ?? failure.error, code }, what);
    assert.ok(typeof failure.error === 'string' && failure.error !== '', what);
  }
});
