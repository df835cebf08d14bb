// "openai-completions": the chat completions API through OpenAI's library.
// Many providers speak it (DeepSeek, Mistral, Moonshot, OpenRouter, local
// servers), so the base address always comes from the configuration.

import OpenAI from 'openai';

export function createClient({ baseUrl, apiKey, fetch }) {
  // The library insists on a key; a server that takes none ignores this one.
  return new OpenAI({ apiKey: apiKey || 'no-key', baseURL: baseUrl || undefined, maxRetries: 1, fetch });
}

export async function* chat(client, { model, system, messages, stream, signal }) {
  const request = {
    model,
    messages: [...(system ? [{ role: 'system', content: system }] : []), ...messages],
  };
  if (!stream) {
    const completion = await client.chat.completions.create(request, { signal });
    yield completion.choices?.[0]?.message?.content ?? '';
    return;
  }
  const events = await client.chat.completions.create({ ...request, stream: true }, { signal });
  for await (const chunk of events) {
    const text = chunk.choices?.[0]?.delta?.content;
    if (text) yield text;
  }
}
