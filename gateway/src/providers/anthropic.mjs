// "anthropic-messages": the messages API through Anthropic's library.

import Anthropic from '@anthropic-ai/sdk';

// The library adds "/v1/messages" itself; a base address written with the
// version would otherwise carry it twice.
export function createClient({ baseUrl, apiKey, fetch }) {
  const base = baseUrl ? baseUrl.replace(/\/+$/, '').replace(/\/v1$/, '') : undefined;
  return new Anthropic({ apiKey, baseURL: base, maxRetries: 1, fetch });
}

export async function* chat(client, { model, system, messages, stream, signal, maxTokens }) {
  const request = { model, max_tokens: maxTokens, messages };
  if (system) request.system = system;
  if (!stream) {
    const message = await client.messages.create(request, { signal });
    yield (message.content || []).filter((block) => block.type === 'text').map((block) => block.text).join('');
    return;
  }
  const events = await client.messages.create({ ...request, stream: true }, { signal });
  for await (const event of events) {
    if (event.type === 'content_block_delta' && event.delta?.type === 'text_delta' && event.delta.text) {
      yield event.delta.text;
    }
  }
}
