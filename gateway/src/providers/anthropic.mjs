// "anthropic-messages": the messages API through Anthropic's library.

import Anthropic from '@anthropic-ai/sdk';

// The library adds "/v1/messages" itself; a base address written with the
// version would otherwise carry it twice.
export function createClient({ baseUrl, apiKey, fetch }) {
  const base = baseUrl ? baseUrl.replace(/\/+$/, '').replace(/\/v1$/, '') : undefined;
  return new Anthropic({ apiKey, baseURL: base, maxRetries: 1, fetch });
}

// The API counts the question's tokens apart from those read from and
// written to the prompt cache; the record counts all of them as input, with
// the cached ones as a part.
export function usageOf(usage) {
  if (!usage || typeof usage !== 'object') return null;
  const read = usage.cache_read_input_tokens ?? 0;
  const written = usage.cache_creation_input_tokens ?? 0;
  const counted = {};
  if (Number.isInteger(usage.input_tokens)) {
    counted.input = usage.input_tokens + read + written;
    if (usage.cache_read_input_tokens != null) counted.cached = read;
    if (usage.cache_creation_input_tokens != null) counted.cacheWrite = written;
  }
  if (Number.isInteger(usage.output_tokens)) counted.output = usage.output_tokens;
  return counted;
}

// A question with images is a list of blocks, the images first, as the API
// advises, then the text; an empty text block would be refused.
export function messageOf(m) {
  if (!m.images?.length) return { role: m.role, content: m.content };
  const blocks = m.images.map((image) => ({ type: 'image', source: { type: 'base64', media_type: image.type, data: image.data } }));
  if (m.content) blocks.push({ type: 'text', text: m.content });
  return { role: m.role, content: blocks };
}

export async function* chat(client, { model, system, messages, stream, signal, maxTokens, onUsage = () => {} }) {
  const request = { model, max_tokens: maxTokens, messages: messages.map(messageOf) };
  if (system) request.system = system;
  if (!stream) {
    const message = await client.messages.create(request, { signal });
    const counted = usageOf(message.usage);
    if (counted) onUsage(counted);
    yield (message.content || []).filter((block) => block.type === 'text').map((block) => block.text).join('');
    return;
  }
  const events = await client.messages.create({ ...request, stream: true }, { signal });
  // "message_start" counts the question (its output count is a placeholder,
  // which is why the answer's only counts once "message_delta" gives the
  // running total at the end).
  for await (const event of events) {
    if (event.type === 'message_start') {
      const counted = usageOf(event.message?.usage);
      if (counted) {
        delete counted.output;
        onUsage(counted);
      }
    } else if (event.type === 'message_delta') {
      const counted = usageOf(event.usage);
      if (counted) onUsage(counted);
    }
    if (event.type === 'content_block_delta' && event.delta?.type === 'text_delta' && event.delta.text) {
      yield event.delta.text;
    }
  }
}
