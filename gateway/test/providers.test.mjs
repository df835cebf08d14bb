// Chat turns through each of the three provider APIs against the fake
// provider, streamed and whole, with the agent's AGENTS.md as the system
// prompt, and the provider failures as the user reads them.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import {
  answerOf, chat, configFor, freePort, gatewayEnv, gatewayWith, KEYS, startFakeProvider, startGateway, tempFolder, TOKEN,
  writeDataFolder,
} from './helpers.mjs';

const PROVIDERS = [
  ['openai', 'openai-completions'],
  ['anthropic', 'anthropic-messages'],
  ['google', 'google-generative-ai'],
];

for (const [provider, api] of PROVIDERS) {
  test(`${api}: answers whole and streamed, with the agent as system prompt`, async (t) => {
    const { gateway } = await gatewayWith(t, `${provider}/echo-model`, { agentsMd: '\n# Trip Planner\n\nYou plan trips.\n' });
    for (const stream of [false, true]) {
      const response = await chat(gateway, 'plan a day in Lyon', { stream });
      assert.equal(response.status, 200);
      const answer = await answerOf(response, stream);
      assert.equal(answer.error, null);
      assert.equal(answer.text, '[echo-model] plan a day in Lyon (agent: # Trip Planner)');
      if (stream) {
        assert.equal(answer.events[0].event, 'start');
        assert.equal(answer.events[0].data.model, `${provider}/echo-model`);
        assert.ok(answer.events.filter((e) => e.event === 'delta').length > 1, 'the answer arrives in pieces');
        assert.equal(answer.events.at(-1).event, 'done');
      }
    }
    // Earlier turns go along; the provider answers the last one.
    const response = await chat(gateway, '', {
      messages: [
        { role: 'user', content: 'first' },
        { role: 'assistant', content: 'an answer' },
        { role: 'user', content: 'second' },
      ],
    });
    assert.equal((await answerOf(response, false)).text, '[echo-model] second (agent: # Trip Planner)');
  });

  test(`${api}: failures reach the user as clear messages`, async (t) => {
    const { gateway } = await gatewayWith(t, `${provider}/missing-model`);
    for (const stream of [false, true]) {
      const response = await chat(gateway, 'hello', { stream });
      assert.equal(response.status, 404);
      assert.equal((await answerOf(response, stream)).error, `model "${provider}/missing-model" not found`);
    }
    await gateway.waitFor(/provider error: model "[^"]+\/missing-model" not found/);
  });
}

test('without AGENTS.md there is no system prompt', async (t) => {
  const { gateway } = await gatewayWith(t, 'anthropic/echo', { agentsMd: null });
  const answer = await answerOf(await chat(gateway, 'hi'), false);
  assert.equal(answer.text, '[echo] hi');
  const info = await (await fetch(gateway.url('/api/info'), { headers: { Authorization: `Bearer ${TOKEN}` } })).json();
  assert.deepEqual(info, {
    model: 'anthropic/echo', modelName: 'Alias of anthropic/echo', provider: 'anthropic', agent: '',
    images: false, imageTypes: ['image/png', 'image/jpeg', 'image/gif', 'image/webp'], imageBytes: 5 * 1024 * 1024,
  });
});

test('a workspace variable that points nowhere falls back to the workspace beside the configuration', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/echo', {
    agentsMd: '# Fallback Agent\n', env: { KESTRUNE_WORKSPACE: '/nonexistent/.kestrune/workspace' },
  });
  assert.equal((await answerOf(await chat(gateway, 'x'), false)).text, '[echo] x (agent: # Fallback Agent)');
});

test('provider failures: refused key, server error, cut stream, unknown provider, unset key', async (t) => {
  const cases = [
    // [what, primary, env, stream, status, error pattern, partial text]
    ['refused key, whole', 'openai/echo', { OPENAI_API_KEY: 'bad' }, false, 502, /^the provider "openai" refused the API key \(HTTP 401\)/],
    ['refused key, streamed', 'anthropic/echo', { ANTHROPIC_API_KEY: 'bad' }, true, 502, /^the provider "anthropic" refused the API key \(HTTP 401\)/],
    ['refused key, google', 'google/echo', { GEMINI_API_KEY: 'bad' }, true, 502, /^the provider "google" refused the API key \(HTTP 401\)/],
    ['server error', 'openai/fail-now', {}, false, 502, /^the provider "openai" answered with an error \(HTTP 500\)/],
    ['server error, google', 'google/fail-now', {}, true, 502, /^the provider "google" answered with an error \(HTTP 500\)/],
    ['cut stream', 'openai/cut-short', {}, true, 200, /^the answer from "openai" broke off/, '[cut-short] '],
    ['cut stream, anthropic', 'anthropic/cut-short', {}, true, 200, /^the answer from "anthropic" broke off/, '[cut-short] '],
    ['provider not configured', 'nowhere/echo', {}, true, 404, /^model "nowhere\/echo" not found$/],
    ['key variable not set', 'openai/echo', { OPENAI_API_KEY: undefined }, false, 502, /the variable OPENAI_API_KEY is not set/],
  ];
  for (const [what, primary, env, stream, status, pattern, partial = ''] of cases) {
    await t.test(what, async (t2) => {
      const { gateway } = await gatewayWith(t2, primary, { env });
      const response = await chat(gateway, 'hello', { stream });
      assert.equal(response.status, status);
      const answer = await answerOf(response, stream);
      assert.match(answer.error ?? '', pattern);
      assert.equal(answer.text, partial);
      await gateway.waitFor(/error: /);
    });
  }
});

test('a provider whose key is written empty is asked without one (a local model server)', async (t) => {
  const provider = await startFakeProvider(t, ['--keyless', '1']);
  const folder = tempFolder(t);
  const config = configFor(provider.port, await freePort(), 'local/llama3');
  // As Corvane writes the local provider when the user gave no key.
  config.models.providers.local = { api: 'openai-completions', apiKey: '', baseUrl: `${provider.base}/v1`, models: [{ id: 'llama3', name: 'llama3' }] };
  writeDataFolder(folder, config, null);
  const gateway = await startGateway(t, gatewayEnv(folder));
  for (const stream of [false, true]) {
    const response = await chat(gateway, 'hello', { stream });
    assert.equal(response.status, 200);
    assert.equal((await answerOf(response, stream)).text, '[llama3] hello');
  }
});

test('stopping an answer ends the provider call and the gateway goes on', async (t) => {
  const { gateway, provider } = await gatewayWith(t, 'openai/slow-model', { providerArgs: ['--log', '1'] });
  const abort = new AbortController();
  const response = await chat(gateway, 'one two three four five six seven eight', { stream: true, signal: abort.signal });
  const reader = response.body.getReader();
  const first = await reader.read();
  assert.match(new TextDecoder().decode(first.value), /event: start/);
  abort.abort();
  await gateway.waitFor(/POST \/api\/chat 200 \S+ model=openai\/slow-model stream stopped/);
  await provider.child.waitFor(/^gone slow-model$/m);
  const health = await fetch(gateway.url('/health'));
  assert.equal(health.status, 200);
});

// A provider whose certificate is not trusted (here self-signed; behind a
// proxy that inspects TLS, one of the proxy's authority) is named as such
// by each library's failure, not as a provider out of reach.
test('a provider certificate that is not trusted is reported as such, for each API', async (t) => {
  const folder = tempFolder(t);
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', path.join(folder, 'key.pem'), '-out', path.join(folder, 'cert.pem'), '-days', '2',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  const providerArgs = ['--tls-cert', path.join(folder, 'cert.pem'), '--tls-key', path.join(folder, 'key.pem')];
  for (const [provider] of PROVIDERS) {
    await t.test(provider, async (t2) => {
      const { gateway } = await gatewayWith(t2, `${provider}/echo`, {
        providerArgs,
        configure: (config) => {
          for (const entry of Object.values(config.models.providers)) entry.baseUrl = entry.baseUrl.replace('http:', 'https:');
        },
      });
      const response = await chat(gateway, 'hello', { stream: true });
      const answer = await answerOf(response, true);
      assert.match(answer.error ?? '',
        new RegExp(`^the certificate presented for the provider "${provider}" at 127\\.0\\.0\\.1:\\d+ is not trusted \\(self[- ]signed certificate\\); ` +
          'if a proxy on this network inspects TLS, add its certificate authority in the network settings$'));
      assert.equal(answer.text, '');
    });
  }
});

// Each API's refusal of a request over the rate limit, as its provider words it.
const RATE_LIMITED = {
  openai: { error: { message: 'Rate limit reached for requests per minute.', type: 'requests', param: null, code: 'rate_limit_exceeded' } },
  anthropic: { type: 'error', error: { type: 'rate_limit_error', message: 'Number of request tokens has exceeded your per-minute rate limit.' } },
  google: { error: { code: 429, message: 'Resource has been exhausted (e.g. check quota).', status: 'RESOURCE_EXHAUSTED' } },
};

// The libraries would sleep through a wait they are asked for and ask again,
// while the idle limit (here 3 s) runs out and names a silent provider.
for (const [provider] of PROVIDERS) {
  test(`${provider}: a rate limit is named with its wait, at once and asked once`, async (t) => {
    const idleSeconds = 3;
    const { gateway, provider: mock } = await gatewayWith(t, `${provider}/busy-model`, {
      mock: ({ api, text }, res) => {
        const wait = { seconds: '55', date: new Date(Date.now() + 120000).toUTCString() }[text];
        res.writeHead(429, { 'Content-Type': 'application/json', ...(wait ? { 'Retry-After': wait } : {}) });
        res.end(JSON.stringify(RATE_LIMITED[api]));
      },
      configure: (config) => { config.models.timeouts = { firstByteSeconds: 30, idleSeconds }; },
    });
    const cases = [
      // [Retry-After, streamed, the wait named, its text]
      ['seconds', true, [55, 55], /: wait 55 s before trying again \(it said: /],
      // An HTTP date counts from its arrival, to the whole second.
      ['date', false, [115, 120], /: wait (11\d s|2 min) before trying again/],
      ['none', true, [null, null], / and did not say for how long: wait a while before trying again/],
    ];
    for (const [what, stream, [least, most], wait] of cases) {
      const asked = mock.asked;
      const since = performance.now();
      const response = await chat(gateway, what, { stream });
      const { failure, text } = await answerOf(response, stream);
      const took = performance.now() - since;
      assert.equal(response.status, 429, what);
      assert.equal(failure?.code, 'ERR_PROVIDER_RATE_LIMITED', `${what}: ${JSON.stringify(failure)}`);
      assert.match(failure.error, new RegExp(`^the provider "${provider}" is rate-limiting requests \\(HTTP 429\\)`), what);
      assert.match(failure.error, wait, what);
      if (least === null) {
        assert.equal(failure.retryAfterSeconds, null, what);
      } else {
        assert.ok(failure.retryAfterSeconds >= least && failure.retryAfterSeconds <= most, `${what}: ${failure.retryAfterSeconds}`);
        assert.equal(response.headers.get('retry-after'), String(failure.retryAfterSeconds), what);
      }
      assert.equal(text, '');
      assert.ok(took < idleSeconds * 1000, `${what}: the answer took ${Math.round(took)} ms`);
      assert.equal(mock.asked - asked, 1, `${what}: the provider is asked once`);
    }
    await gateway.waitFor(/provider error: the provider "\w+" is rate-limiting requests/);
  });
}

// One text piece of an answer in the chat completions API's stream.
const OPENAI_PIECE = `data: ${JSON.stringify({ id: 'c', object: 'chat.completion.chunk', created: 0, model: 'm', choices: [{ index: 0, delta: { content: 'Hello ' }, finish_reason: null }] })}\n\n`;
const LONG = `the quota of ${KEYS.OPENAI_API_KEY} is used up (Authorization: Bearer ${KEYS.OPENAI_API_KEY}) ${'and more '.repeat(200)}`;

test('an error the provider reports inside its streamed answer is named as the provider\'s, for each API', async (t) => {
  const cases = [
    // [what, provider, the events after status 200, text before the error, the error]
    ['an error member', 'openai', 'data: {"error":{"message":"The server had an error while processing your request.","type":"server_error","code":null}}\n\n', '',
      /^the provider "openai" reported an error before any text of its answer \(server_error\): The server had an error while processing your request\.$/],
    ['an error member after text', 'openai', `${OPENAI_PIECE}data: {"error":{"message":"Upstream went away.","type":"server_error"}}\n\n`, 'Hello ',
      /^the provider "openai" reported an error in the middle of its answer \(server_error\): Upstream went away\.$/],
    ['an error event', 'anthropic', 'event: error\ndata: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}}\n\n', '',
      /^the provider "anthropic" reported an error before any text of its answer \(overloaded_error\): Overloaded$/],
    ['an error with its code', 'google', 'data: {"error":{"code":500,"message":"An internal error has occurred.","status":"INTERNAL"}}\r\n\r\n', '',
      /^the provider "google" reported an error before any text of its answer \(INTERNAL\): An internal error has occurred\.$/],
    ['an error without a code', 'google', 'data: {"error":{"message":"The model is overloaded.","status":"UNAVAILABLE"}}\n\n', '',
      /^the provider "google" reported an error before any text of its answer \(UNAVAILABLE\): The model is overloaded\.$/],
    ['a long message naming the key', 'openai', `data: ${JSON.stringify({ error: { message: LONG } })}\n\n`, '',
      /^the provider "openai" reported an error before any text of its answer: the quota of \*\*\* is used up \(Authorization: Bearer \*\*\*\) and more .{200,300}$/],
  ];
  for (const [what, provider, events, partial, pattern] of cases) {
    await t.test(`${provider}: ${what}`, async (t2) => {
      const { gateway } = await gatewayWith(t2, `${provider}/talk-model`, {
        mock: (request, res) => {
          res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
          res.end(events);
        },
      });
      const response = await chat(gateway, 'hello', { stream: true });
      const { failure, text } = await answerOf(response, true);
      assert.equal(failure?.code, 'ERR_PROVIDER_STREAM_ERROR', JSON.stringify(failure));
      assert.equal(failure.status ?? response.status, 502);
      assert.match(failure.error, pattern);
      assert.ok(!failure.error.includes(KEYS.OPENAI_API_KEY));
      assert.equal(text, partial);
      await gateway.waitFor(/provider error: the provider "\w+" reported an error/);
    });
  }
});
