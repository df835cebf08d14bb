// Chat turns through each of the three provider APIs against the fake
// provider, streamed and whole, with the agent's AGENTS.md as the system
// prompt, and the provider failures as the user reads them.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import {
  answerOf, chat, configFor, freePort, gatewayEnv, gatewayWith, startFakeProvider, startGateway, tempFolder, TOKEN,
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
  assert.deepEqual(info, { model: 'anthropic/echo', modelName: 'Alias of anthropic/echo', provider: 'anthropic', agent: '' });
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
