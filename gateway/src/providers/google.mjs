// "google-generative-ai": the Gemini API.

import { askStream, askWhole, eventJson } from './transport.mjs';

const DEFAULT_BASE_URL = 'https://generativelanguage.googleapis.com';
const DEFAULT_VERSION = 'v1beta';

// The configured base address ends in the API version (".../v1beta"); one
// without it is asked in the default version. A model is named
// "models/<id>" unless its id names its collection itself
// ("tunedModels/...").
function endpoint({ baseUrl, apiKey }, model, stream) {
  const trimmed = (baseUrl || DEFAULT_BASE_URL).replace(/\/+$/, '');
  const base = /\/v\d+(?:alpha|beta)?\d*$/.test(trimmed) ? trimmed : `${trimmed}/${DEFAULT_VERSION}`;
  const name = /^(models|tunedModels)\//.test(model)
    ? model.split('/').map(encodeURIComponent).join('/')
    : `models/${encodeURIComponent(model)}`;
  return {
    address: `${base}/${name}:${stream ? 'streamGenerateContent?alt=sse' : 'generateContent'}`,
    headers: apiKey ? { 'x-goog-api-key': apiKey } : {},
  };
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

// The text of an answer or of a piece of one: the first candidate's text
// parts, without those that hold the model's thinking.
export function textOf(answer) {
  const parts = answer?.candidates?.[0]?.content?.parts;
  if (!Array.isArray(parts)) return '';
  return parts.filter((part) => typeof part?.text === 'string' && part.thought !== true).map((part) => part.text).join('');
}

export async function* chat(provider, { model, system, messages, stream, watch, onUsage = () => {} }) {
  const { address, headers } = endpoint(provider, model, stream);
  const request = { contents: messages.map(contentOf) };
  if (system) request.systemInstruction = { parts: [{ text: system }] };
  if (!stream) {
    const answer = await askWhole(address, { headers, body: request, watch });
    const counted = usageOf(answer.usageMetadata);
    if (counted) onUsage(counted);
    yield textOf(answer);
    return;
  }
  // Each piece may carry the counts so far; the last one holds them all.
  for await (const { data } of askStream(address, { headers, body: request, watch })) {
    const piece = eventJson(data);
    const counted = usageOf(piece?.usageMetadata);
    if (counted) onUsage(counted);
    const text = textOf(piece);
    if (text) yield text;
  }
}
