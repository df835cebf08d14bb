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

// "usageMetadata": the answer's tokens and the thinking spent on it are
// counted apart, and both are paid as output.
export function usageOf(meta) {
  if (!meta || typeof meta !== 'object') return null;
  const counted = {};
  if (Number.isInteger(meta.promptTokenCount)) counted.input = meta.promptTokenCount;
  if (Number.isInteger(meta.candidatesTokenCount) || Number.isInteger(meta.thoughtsTokenCount)) {
    counted.output = (meta.candidatesTokenCount ?? 0) + (meta.thoughtsTokenCount ?? 0);
  }
  if (Number.isInteger(meta.cachedContentTokenCount)) counted.cached = meta.cachedContentTokenCount;
  if (Number.isInteger(meta.thoughtsTokenCount)) counted.reasoning = meta.thoughtsTokenCount;
  return counted;
}

// Images go as inline data parts beside the text part.
export function contentOf(m) {
  const parts = (m.images ?? []).map((image) => ({ inlineData: { mimeType: image.type, data: image.data } }));
  if (m.content || parts.length === 0) parts.push({ text: m.content });
  return { role: m.role === 'assistant' ? 'model' : 'user', parts };
}

export async function* chat(client, { model, system, messages, stream, signal, onUsage = () => {} }) {
  const request = {
    model,
    contents: messages.map(contentOf),
    config: { abortSignal: signal, ...(system ? { systemInstruction: system } : {}) },
  };
  if (!stream) {
    const answer = await client.models.generateContent(request);
    const counted = usageOf(answer.usageMetadata);
    if (counted) onUsage(counted);
    yield answer.text ?? '';
    return;
  }
  const chunks = await client.models.generateContentStream(request);
  // Each chunk may carry the counts so far; the last one holds them all.
  for await (const chunk of chunks) {
    const counted = usageOf(chunk.usageMetadata);
    if (counted) onUsage(counted);
    const text = chunk.text;
    if (text) yield text;
  }
}
