// A provider for the usage tests that counts its tokens as each of the
// three APIs does: OpenAI in a last chunk of the stream (when asked with
// stream_options.include_usage) or in "usage", Anthropic in message_start
// and message_delta, Google in "usageMetadata". The model's name picks the
// behaviour:
//   "nocount-…"  the same answers without any counts
//   "fail-…"     a server error (500) in the API's shape, before any text
//   "stall-…"    streams its first words, then keeps the exchange open
//                without sending more until the client goes away
// Every API reports the same figures, COUNTS below.

// The counts every API reports: the question's tokens with those read from
// the cache among them, and the answer's with the reasoning among them.
export const COUNTS = Object.freeze({ input: 120, cached: 20, output: 30, reasoning: 5 });

export function answerText(text) {
  return `You asked: ${text}. Here is the answer.`;
}

function words(text) {
  return text.split(/(?<= )/);
}

function sse(res, items) {
  for (const [event, data] of items) res.write(`${event ? `event: ${event}\n` : ''}data: ${typeof data === 'string' ? data : JSON.stringify(data)}\n\n`);
}

const API = {
  openai: {
    usage: (asked) => (asked ? {
      prompt_tokens: COUNTS.input, completion_tokens: COUNTS.output, total_tokens: COUNTS.input + COUNTS.output,
      prompt_tokens_details: { cached_tokens: COUNTS.cached }, completion_tokens_details: { reasoning_tokens: COUNTS.reasoning },
    } : undefined),
    whole: (text, counted) => ({
      id: 'c', object: 'chat.completion', created: 0, model: 'm',
      choices: [{ index: 0, message: { role: 'assistant', content: text }, finish_reason: 'stop' }],
      ...(counted ? { usage: API.openai.usage(true) } : {}),
    }),
    start: () => [],
    piece: (piece) => [[null, { id: 'c', object: 'chat.completion.chunk', created: 0, model: 'm', choices: [{ index: 0, delta: { content: piece }, finish_reason: null }] }]],
    end: (counted, body) => [
      [null, { id: 'c', object: 'chat.completion.chunk', created: 0, model: 'm', choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] }],
      // Only a client that asks for the counts gets them.
      ...(counted && body.stream_options?.include_usage === true
        ? [[null, { id: 'c', object: 'chat.completion.chunk', created: 0, model: 'm', choices: [], usage: API.openai.usage(true) }]] : []),
      [null, '[DONE]'],
    ],
  },
  anthropic: {
    whole: (text, counted) => ({
      id: 'msg', type: 'message', role: 'assistant', model: 'm', content: [{ type: 'text', text }], stop_reason: 'end_turn',
      usage: counted
        ? { input_tokens: COUNTS.input - COUNTS.cached, cache_read_input_tokens: COUNTS.cached, cache_creation_input_tokens: 0, output_tokens: COUNTS.output }
        : undefined,
    }),
    start: (counted) => [
      ['message_start', { type: 'message_start', message: {
        id: 'msg', type: 'message', role: 'assistant', model: 'm', content: [], stop_reason: null,
        // The output count here is the API's placeholder, not the answer's.
        ...(counted ? { usage: { input_tokens: COUNTS.input - COUNTS.cached, cache_read_input_tokens: COUNTS.cached, cache_creation_input_tokens: 0, output_tokens: 1 } } : {}),
      } }],
      ['content_block_start', { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } }],
    ],
    piece: (piece) => [['content_block_delta', { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: piece } }]],
    end: (counted) => [
      ['content_block_stop', { type: 'content_block_stop', index: 0 }],
      ['message_delta', { type: 'message_delta', delta: { stop_reason: 'end_turn' }, ...(counted ? { usage: { output_tokens: COUNTS.output } } : {}) }],
      ['message_stop', { type: 'message_stop' }],
    ],
  },
  google: {
    meta: () => ({
      promptTokenCount: COUNTS.input, cachedContentTokenCount: COUNTS.cached,
      candidatesTokenCount: COUNTS.output - COUNTS.reasoning, thoughtsTokenCount: COUNTS.reasoning,
      totalTokenCount: COUNTS.input + COUNTS.output,
    }),
    whole: (text, counted) => ({
      candidates: [{ content: { parts: [{ text }], role: 'model' }, finishReason: 'STOP', index: 0 }],
      ...(counted ? { usageMetadata: API.google.meta() } : {}),
    }),
    start: () => [],
    piece: (piece) => [[null, { candidates: [{ content: { parts: [{ text: piece }], role: 'model' }, index: 0 }] }]],
    end: (counted) => [[null, {
      candidates: [{ content: { parts: [{ text: '' }], role: 'model' }, finishReason: 'STOP', index: 0 }],
      ...(counted ? { usageMetadata: API.google.meta() } : {}),
    }]],
  },
};

// The `mock` answer for startMockProvider / gatewayWith. `stalled` is
// called with the text sent before a stalling stream went quiet.
export function usageProvider({ stalled = () => {}, stallAfterWords = 3 } = {}) {
  return ({ api, model, text, stream, body }, res) => {
    const shape = API[api];
    if (model.startsWith('fail')) {
      res.writeHead(500, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ error: { message: 'The server had an error.', type: 'server_error', code: 500 } }));
      return;
    }
    const counted = !model.startsWith('nocount');
    const reply = answerText(text);
    if (!stream) {
      const value = Buffer.from(JSON.stringify(shape.whole(reply, counted)));
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': value.length });
      res.end(value);
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
    sse(res, shape.start(counted));
    const pieces = words(reply);
    if (model.startsWith('stall')) {
      const sent = pieces.slice(0, stallAfterWords);
      for (const piece of sent) sse(res, shape.piece(piece));
      stalled(sent.join(''));
      return;
    }
    for (const piece of pieces) sse(res, shape.piece(piece));
    sse(res, shape.end(counted, body));
    res.end();
  };
}
