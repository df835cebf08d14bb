// "anthropic-messages": the messages API.

import { askStream, askWhole, eventJson } from './transport.mjs';

const DEFAULT_BASE_URL = 'https://api.anthropic.com';
const API_VERSION = '2023-06-01';

// The path carries "/v1" itself; a base address written with the version
// would otherwise carry it twice.
function endpoint({ baseUrl, apiKey }) {
  const base = (baseUrl || DEFAULT_BASE_URL).replace(/\/+$/, '').replace(/\/v1$/, '');
  return {
    address: `${base}/v1/messages`,
    headers: { 'anthropic-version': API_VERSION, ...(apiKey ? { 'x-api-key': apiKey } : {}) },
  };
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

export async function* chat(provider, { model, system, messages, stream, watch, maxTokens, onUsage = () => {} }) {
  const { address, headers } = endpoint(provider);
  const request = { model, max_tokens: maxTokens, messages: messages.map(messageOf) };
  if (system) request.system = system;
  if (!stream) {
    const message = await askWhole(address, { headers, body: request, watch });
    const counted = usageOf(message.usage);
    if (counted) onUsage(counted);
    yield (message.content || []).filter((block) => block.type === 'text').map((block) => block.text).join('');
    return;
  }
  // "message_start" counts the question (its output count is a placeholder,
  // which is why the answer's only counts once "message_delta" gives the
  // running total at the end). "ping" and the block events without text
  // carry nothing the chat shows.
  for await (const { data } of askStream(address, { headers, body: { ...request, stream: true }, watch })) {
    const event = eventJson(data);
    if (event?.type === 'message_start') {
      const counted = usageOf(event.message?.usage);
      if (counted) {
        delete counted.output;
        onUsage(counted);
      }
    } else if (event?.type === 'message_delta') {
      const counted = usageOf(event.usage);
      if (counted) onUsage(counted);
    } else if (event?.type === 'content_block_delta' && event.delta?.type === 'text_delta' && event.delta.text) {
      yield event.delta.text;
    }
  }
}
