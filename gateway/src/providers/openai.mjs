// "openai-completions": the chat completions API. Many providers speak it
// (DeepSeek, Mistral, Moonshot, OpenRouter, local servers), so the base
// address comes from the configuration.

import { askStream, askWhole, eventJson } from './transport.mjs';

const DEFAULT_BASE_URL = 'https://api.openai.com/v1';

// A server that takes no key (a local one) is asked without one.
function endpoint({ baseUrl, apiKey }) {
  return {
    address: `${(baseUrl || DEFAULT_BASE_URL).replace(/\/+$/, '')}/chat/completions`,
    headers: apiKey ? { authorization: `Bearer ${apiKey}` } : {},
  };
}

// The counts of the API's "usage": the question's tokens include those read
// from the cache, the answer's those spent on reasoning.
export function usageOf(usage) {
  if (!usage || typeof usage !== 'object') return null;
  return {
    input: usage.prompt_tokens,
    output: usage.completion_tokens,
    cached: usage.prompt_tokens_details?.cached_tokens,
    reasoning: usage.completion_tokens_details?.reasoning_tokens,
  };
}

// A question with images is a list of parts: its text, then each image as a
// data address.
export function messageOf(m) {
  if (!m.images?.length) return { role: m.role, content: m.content };
  const parts = m.content ? [{ type: 'text', text: m.content }] : [];
  for (const image of m.images) parts.push({ type: 'image_url', image_url: { url: `data:${image.type};base64,${image.data}` } });
  return { role: m.role, content: parts };
}

export async function* chat(provider, { model, system, messages, stream, watch, onUsage = () => {} }) {
  const { address, headers } = endpoint(provider);
  const request = {
    model,
    messages: [...(system ? [{ role: 'system', content: system }] : []), ...messages.map(messageOf)],
  };
  if (!stream) {
    const completion = await askWhole(address, { headers, body: request, watch });
    const counted = usageOf(completion.usage);
    if (counted) onUsage(counted);
    yield completion.choices?.[0]?.message?.content ?? '';
    return;
  }
  // A stream carries its counts only when asked to, in a last chunk of its
  // own without choices; "[DONE]" closes it.
  const body = { ...request, stream: true, stream_options: { include_usage: true } };
  for await (const { data } of askStream(address, { headers, body, watch })) {
    if (data === '[DONE]') continue;
    const chunk = eventJson(data);
    const counted = usageOf(chunk?.usage);
    if (counted) onUsage(counted);
    const text = chunk?.choices?.[0]?.delta?.content;
    if (text) yield text;
  }
}
