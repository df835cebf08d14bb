// "google-generative-ai": the Gemini API through Google's Gen AI library.

import { GoogleGenAI } from '@google/genai';

// The configured base address ends in the API version
// (".../v1beta"); the library wants the two apart.
export function splitBaseUrl(baseUrl) {
  if (!baseUrl) return { baseUrl: undefined, apiVersion: undefined };
  const trimmed = baseUrl.replace(/\/+$/, '');
  const match = /^(.*)\/(v\d+(?:alpha|beta)?\d*)$/.exec(trimmed);
  return match ? { baseUrl: match[1], apiVersion: match[2] } : { baseUrl: trimmed, apiVersion: undefined };
}

export function createClient({ baseUrl, apiKey, fetch }) {
  const parts = splitBaseUrl(baseUrl);
  const httpOptions = fetch ? { fetch } : {};
  if (parts.baseUrl) httpOptions.baseUrl = parts.baseUrl;
  if (parts.apiVersion) httpOptions.apiVersion = parts.apiVersion;
  return new GoogleGenAI({ apiKey, vertexai: false, httpOptions });
}

export async function* chat(client, { model, system, messages, stream, signal }) {
  const request = {
    model,
    contents: messages.map((m) => ({ role: m.role === 'assistant' ? 'model' : 'user', parts: [{ text: m.content }] })),
    config: { abortSignal: signal, ...(system ? { systemInstruction: system } : {}) },
  };
  if (!stream) {
    const answer = await client.models.generateContent(request);
    yield answer.text ?? '';
    return;
  }
  const chunks = await client.models.generateContentStream(request);
  for await (const chunk of chunks) {
    const text = chunk.text;
    if (text) yield text;
  }
}
