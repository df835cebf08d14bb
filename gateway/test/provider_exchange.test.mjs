// The HTTP exchange with each provider API, seen from a provider of the
// test's own: where each API is asked and with which key, and which failed
// exchanges are tried once more.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { answerOf, chat, gatewayWith, KEYS } from './helpers.mjs';

// A whole answer in each API's shape.
function wholeAnswer(api, text) {
  if (api === 'anthropic') return { type: 'message', role: 'assistant', content: [{ type: 'text', text }], usage: { input_tokens: 1, output_tokens: 1 } };
  if (api === 'google') return { candidates: [{ content: { role: 'model', parts: [{ text }] } }] };
  return { choices: [{ index: 0, message: { role: 'assistant', content: text } }] };
}

// One piece of a streamed answer in each API's shape, as an event.
function streamedPiece(api, text) {
  if (api === 'anthropic') return `event: content_block_delta\ndata: ${JSON.stringify({ type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text } })}\n\n`;
  if (api === 'google') return `data: ${JSON.stringify({ candidates: [{ content: { role: 'model', parts: [{ text }] } }] })}\n\n`;
  return `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: text } }] })}\n\ndata: [DONE]\n\n`;
}

function reply(request, res, text = 'fine') {
  if (request.stream) {
    res.writeHead(200, { 'Content-Type': 'text/event-stream' });
    res.end(streamedPiece(request.api, text));
  } else {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(wholeAnswer(request.api, text)));
  }
}

test('each API is asked at its own address with its own key', async (t) => {
  const cases = [
    // [what, provider, base address after the port, key variable or '' for none, stream, path asked, headers that must be sent, header that must not]
    ['chat completions, base with a trailing slash', 'openai', '/v1/', 'OPENAI_API_KEY', false, '/v1/chat/completions',
      { authorization: `Bearer ${KEYS.OPENAI_API_KEY}` }],
    ['chat completions without a key', 'openai', '/v1', '', true, '/v1/chat/completions', {}, 'authorization'],
    ['messages, base written with its version', 'anthropic', '/v1', 'ANTHROPIC_API_KEY', true, '/v1/messages',
      { 'x-api-key': KEYS.ANTHROPIC_API_KEY, 'anthropic-version': '2023-06-01' }, 'authorization'],
    ['Gemini, base without its version', 'google', '', 'GEMINI_API_KEY', false, '/v1beta/models/gem-1:generateContent',
      { 'x-goog-api-key': KEYS.GEMINI_API_KEY }],
    ['Gemini streamed', 'google', '/v1beta', 'GEMINI_API_KEY', true, '/v1beta/models/gem-1:streamGenerateContent?alt=sse', {}],
  ];
  for (const [what, provider, basePath, keyVariable, stream, path, sent, unsent] of cases) {
    await t.test(what, async (t2) => {
      let asked = null;
      const { gateway } = await gatewayWith(t2, `${provider}/gem-1`, {
        agentsMd: null,
        mock: (request, res, req) => {
          asked = { path: req.url, headers: req.headers };
          reply(request, res);
        },
        configure: (config) => {
          const entry = config.models.providers[provider];
          entry.baseUrl = entry.baseUrl.replace(/^(http:\/\/[^/]+).*$/, `$1${basePath}`);
          entry.apiKey = keyVariable ? `\${${keyVariable}}` : '';
        },
      });
      const answer = await answerOf(await chat(gateway, 'hello', { stream }), stream);
      assert.equal(answer.error, null);
      assert.equal(answer.text, 'fine');
      assert.equal(asked.path, path);
      for (const [name, value] of Object.entries(sent)) assert.equal(asked.headers[name], value, name);
      if (unsent) assert.equal(asked.headers[unsent], undefined, unsent);
      assert.match(asked.headers['content-type'], /^application\/json/);
    });
  }
});

test('an exchange that failed on the provider\'s side is tried once more, and only then', async (t) => {
  const cases = [
    // [what, what the provider does on each request, stream, times asked, the answer or the error]
    ['a server fault, then an answer', ['503', 'answer'], false, 2, 'fine'],
    ['a connection closed before any answer, then an answer', ['close', 'answer'], true, 2, 'fine'],
    ['a server fault twice', ['500', '500'], true, 2, /^the provider "openai" answered with an error \(HTTP 500\): try later$/],
    ['a fault the provider says not to retry', ['500 no-retry'], false, 1, /^the provider "openai" answered with an error \(HTTP 500\)/],
    ['a refused request', ['400'], false, 1, /^the provider "openai" answered with an error \(HTTP 400\): try later$/],
  ];
  for (const [what, acts, stream, times, outcome] of cases) {
    await t.test(what, async (t2) => {
      let asked = 0;
      const { gateway } = await gatewayWith(t2, 'openai/echo', {
        mock: (request, res) => {
          const act = acts[Math.min(asked, acts.length - 1)];
          asked += 1;
          if (act === 'answer') return reply(request, res);
          if (act === 'close') return res.socket.destroy();
          const [status, advice] = act.split(' ');
          res.writeHead(Number(status), {
            'Content-Type': 'application/json',
            ...(advice === 'no-retry' ? { 'x-should-retry': 'false' } : {}),
          });
          return res.end(JSON.stringify({ error: { message: 'try later', type: 'server_error' } }));
        },
      });
      const answer = await answerOf(await chat(gateway, 'hello', { stream }), stream);
      assert.equal(asked, times);
      if (typeof outcome === 'string') {
        assert.equal(answer.error, null);
        assert.equal(answer.text, outcome);
      } else {
        assert.match(answer.error ?? '', outcome);
      }
    });
  }
});

test('keep-alive comments and events without data pass by a streamed answer', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/echo', {
    mock: (request, res) => {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      res.write(': keep-alive\n\n');
      res.write('data:\n\n');
      res.end(streamedPiece('openai', 'still here'));
    },
  });
  const answer = await answerOf(await chat(gateway, 'hello', { stream: true }), true);
  assert.equal(answer.error, null);
  assert.equal(answer.text, 'still here');
});
