// An answer cut off is kept marked: the gateway stores the text that
// arrived with the code of what cut it, a mark the chat sends back on an
// earlier answer is kept, and the provider is never sent the mark; an
// answer the user stopped, and marks that are no error code, are kept
// plain.

import assert from 'node:assert/strict';
import http from 'node:http';
import { test } from 'node:test';
import { answerOf, chat, gatewayWith, TOKEN } from './helpers.mjs';

async function kept(gateway, id) {
  const response = await fetch(gateway.url(`/api/conversations/${id}`), { headers: { Authorization: `Bearer ${TOKEN}` } });
  return response.status === 200 ? (await response.json()).messages : null;
}

test('a streamed answer cut off by the provider is kept with its mark', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/cut-model');
  const answer = await answerOf(await chat(gateway, 'tell me more', { stream: true, conversation: 'cut-answer-1' }), true);
  assert.equal(answer.failure?.code, 'ERR_PROVIDER');
  assert.notEqual(answer.text, '');
  const [question, { durationMs, ...reply }] = await kept(gateway, 'cut-answer-1');
  assert.deepEqual([question, reply], [
    { role: 'user', content: 'tell me more' },
    { role: 'assistant', content: answer.text, model: 'openai/cut-model', modelName: 'Alias of openai/cut-model', cut: 'ERR_PROVIDER' },
  ]);
  assert.ok(Number.isInteger(durationMs) && durationMs >= 0);
});

test('an answer the user stopped is kept plain', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/slow-model');
  const controller = new AbortController();
  const response = await chat(gateway, Array.from({ length: 30 }, (_, i) => `w${i}`).join(' '),
    { stream: true, conversation: 'stopped-answer', signal: controller.signal });
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let seen = '';
  // Read until the first words have come, then stop as the chat's button does.
  for (let i = 0; i < 50 && !seen.includes('event: delta'); i += 1) {
    const { value, done } = await reader.read();
    if (done) break;
    seen += decoder.decode(value, { stream: true });
  }
  controller.abort();
  await gateway.waitFor(/POST \/api\/chat 200 .* stopped/);
  // The turn keeps what arrived once the provider call has ended, which may
  // be just after the request's log line.
  let messages = await kept(gateway, 'stopped-answer');
  for (let i = 0; i < 100 && messages?.length !== 2; i += 1) {
    await new Promise((resolve) => setTimeout(resolve, 50));
    messages = await kept(gateway, 'stopped-answer');
  }
  assert.equal(messages.length, 2);
  assert.equal(messages[1].role, 'assistant');
  assert.equal(Object.hasOwn(messages[1], 'cut'), false);
});

test('marks sent back on earlier answers are kept, and never sent to the provider', async (t) => {
  const bodies = [];
  const provider = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      bodies.push(JSON.parse(Buffer.concat(chunks).toString('utf8')));
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({
        id: 'c', object: 'chat.completion', created: 0, model: 'gpt-test',
        choices: [{ index: 0, message: { role: 'assistant', content: 'an answer' }, finish_reason: 'stop' }],
      }));
    });
  });
  await new Promise((resolve) => provider.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => { provider.closeAllConnections(); provider.close(resolve); }));
  const { gateway } = await gatewayWith(t, 'openai/gpt-test', {
    configure: (config) => { config.models.providers.openai.baseUrl = `http://127.0.0.1:${provider.address().port}/v1`; },
  });

  const cases = [
    // [what, the mark sent, the mark kept]
    ['an error code', 'ERR_CONNECTION_LOST', 'ERR_CONNECTION_LOST'],
    ['a flag', true, undefined],
    ['a text that is no code', 'cut <b>off</b>', undefined],
    ['a code far too long', `ERR_${'X'.repeat(60)}`, undefined],
  ];
  for (const [index, [what, sent, wanted]] of cases.entries()) {
    const id = `earlier-mark-${index}`;
    const messages = [
      { role: 'user', content: 'first' },
      { role: 'assistant', content: 'half an answer', cut: sent },
      { role: 'user', content: 'second' },
    ];
    const answer = await answerOf(await chat(gateway, '', { messages, conversation: id }), false);
    assert.equal(answer.text, 'an answer', what);
    const stored = await kept(gateway, id);
    assert.deepEqual(stored[1], { role: 'assistant', content: 'half an answer', ...(wanted ? { cut: wanted } : {}) }, what);
    // This provider gives no counts, and the model has no prices.
    assert.deepEqual({ ...stored[3], durationMs: 0, usage: { ...stored[3].usage, input_tokens: 0, output_tokens: 0 } },
      { role: 'assistant', content: 'an answer', model: 'openai/gpt-test', modelName: 'Alias of openai/gpt-test', durationMs: 0,
        usage: { input_tokens: 0, output_tokens: 0, cost: null, priced: false, estimated: true, currency: 'USD' } }, what);
    // The mark itself is the chat's, not the conversation's.
    assert.deepEqual(bodies.at(-1).messages.filter((m) => m.role !== 'system'),
      messages.map((m) => ({ role: m.role, content: m.content })), what);
  }
  // Only an answer carries a mark.
  await answerOf(await chat(gateway, '', { messages: [{ role: 'user', content: 'q', cut: 'ERR_PROVIDER' }], conversation: 'mark-on-user' }), false);
  assert.deepEqual((await kept(gateway, 'mark-on-user'))[0], { role: 'user', content: 'q' });
});
