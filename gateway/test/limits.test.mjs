// Provider time limits: a provider that never answers, one that falls
// silent in the middle of its answer, and one that cuts the connection after
// its success status but before any text. The user gets the message naming
// the provider and the limit, the provider is asked once (no retry doubles
// the wait), and a streamed turn says that it is waiting meanwhile.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { answerOf, chat, gatewayWith } from './helpers.mjs';

const LIMITS = { firstByteSeconds: 0.6, idleSeconds: 0.4 };
const FIRST_BYTE = /^the provider "(\w+)" did not begin to answer within 0\.6 s \(the first-byte limit, "models\.timeouts\.firstByteSeconds" in kestrune\.json\)/;
const IDLE = /^the answer from "(\w+)" stopped: nothing arrived for 0\.4 s \(the idle limit/;
const BLANK = /^the answer from "(\w+)" broke off before any text arrived/;

const PROVIDERS = ['openai', 'anthropic', 'google'];

for (const provider of PROVIDERS) {
  test(`${provider}: a silent or broken provider is given up at its limit with a clear message`, async (t) => {
    const cases = [
      // [what, model, stream, status, error, text before the error, waiting events required]
      ['never answers, streamed', 'mute-model', true, 200, FIRST_BYTE, '', true],
      ['never answers, whole', 'mute-model', false, 504, FIRST_BYTE, ''],
      ['falls silent mid-stream', 'stall-model', true, 200, IDLE, '[stall-model] '],
      ['falls silent in a whole answer', 'stall-model', false, 504, IDLE, ''],
      // A plain 502, or an "error" event when a waiting notice came first.
      ['cut after 200 before text', 'blank-model', true, [200, 502], BLANK, ''],
    ];
    for (const [what, model, stream, status, pattern, partial, waits = false] of cases) {
      await t.test(what, async (t2) => {
        const { gateway, provider: peer } = await gatewayWith(t2, `${provider}/${model}`, {
          providerArgs: ['--log', '1'],
          configure: (config) => { config.models.timeouts = LIMITS; },
        });
        const response = await chat(gateway, 'are you there', { stream });
        assert.ok([status].flat().includes(response.status), `status ${response.status}`);
        const answer = await answerOf(response, stream);
        const match = pattern.exec(answer.error ?? '');
        assert.ok(match, `error "${answer.error}" should match ${pattern}`);
        assert.equal(match[1], provider);
        assert.equal(answer.text, partial);
        if (stream) {
          const waiting = (answer.events ?? []).filter((e) => e.event === 'waiting');
          if (waits) assert.ok(waiting.length > 0, 'the user learns that the request is waiting');
          for (const e of waiting) assert.deepEqual([e.data.provider, e.data.limitSeconds], [provider, 0.6]);
        }
        if (model !== 'blank-model') await peer.child.waitFor(new RegExp(`^gone ${model}$`, 'm'));
        const asked = peer.child.output.split('\n').filter((line) => line.startsWith('POST ')).length;
        assert.equal(asked, 1, 'the provider is asked once');
        await gateway.waitFor(/provider error: /);
      });
    }
  });
}

test('a provider that answers in time is not cut by the limits', async (t) => {
  // Each word follows 200 ms after the last: under the idle limit, though the
  // whole answer takes far longer than it.
  const { gateway } = await gatewayWith(t, 'openai/slow-model', {
    configure: (config) => { config.models.timeouts = { firstByteSeconds: 2, idleSeconds: 1 }; },
  });
  const answer = await answerOf(await chat(gateway, 'a b c d', { stream: true }), true);
  assert.equal(answer.error, null);
  assert.equal(answer.text, '[slow-model] a b c d (agent: # Test Agent)');
});

test('limits in kestrune.json are checked when the gateway starts', async (t) => {
  const { parseLimits, DEFAULT_LIMITS } = await import('../src/limits.mjs');
  assert.deepEqual(parseLimits(undefined).limits, DEFAULT_LIMITS);
  assert.ok(DEFAULT_LIMITS.firstByteSeconds < 60 && DEFAULT_LIMITS.idleSeconds < 60);
  assert.deepEqual(parseLimits({ idleSeconds: 5 }).limits, { ...DEFAULT_LIMITS, idleSeconds: 5 });
  for (const bad of [[], 5, { firstByteSeconds: 0 }, { idleSeconds: '10' }, { idleSeconds: -1 }, { firstByteSeconds: 1e9 }]) {
    assert.ok(parseLimits(bad).problem, JSON.stringify(bad));
  }
});
