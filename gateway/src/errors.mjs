// Failures of a chat request, each with the text the user reads. Provider
// failures come from three client libraries with different error classes;
// what they share is an HTTP status, which decides the message here.

export class ChatError extends Error {
  constructor(message, status = 502) {
    super(message);
    this.status = status;
  }
}

export function modelNotFound(ref) {
  return new ChatError(`model "${ref}" not found`, 404);
}

// Provider texts never pass on something that looks like the key itself.
function scrub(text, secret) {
  let out = String(text || '').replace(/\s+/g, ' ').trim();
  if (secret) out = out.split(secret).join('***');
  return out.length > 300 ? `${out.slice(0, 297)}...` : out;
}

// The message a provider's own error body carries, from any of the shapes
// the three APIs use, or from the library's message as a fallback.
function providerMessage(error) {
  const body = error.error ?? error.body;
  const nested = body?.error ?? body;
  if (typeof nested?.message === 'string') return nested.message;
  const text = String(error.message || '');
  const json = text.indexOf('{');
  if (json >= 0) {
    try {
      const parsed = JSON.parse(text.slice(json));
      const inner = parsed.error ?? parsed;
      if (typeof inner.message === 'string') return inner.message;
    } catch {
      // not JSON: the library's own text follows
    }
  }
  return text;
}

function statusOf(error) {
  for (const value of [error.status, error.statusCode, error.code]) {
    if (Number.isInteger(value) && value >= 100 && value < 600) return value;
  }
  return undefined;
}

export function isAbort(error) {
  return error?.name === 'AbortError' || error?.constructor?.name === 'APIUserAbortError' ||
    /abort/i.test(String(error?.name || ''));
}

// The TLS layer's refusal of the provider's certificate, found in the
// library's error or in any error it wraps (fetch wraps the socket's error
// as its cause, the libraries wrap fetch's): null when there is none.
function certificateRefusal(error) {
  const seen = new Set();
  for (let inner = error; inner && !seen.has(inner); inner = inner.cause) {
    seen.add(inner);
    const code = String(inner.code || '');
    if (/CERT|SELF_SIGNED|UNABLE_TO_VERIFY|UNABLE_TO_GET_ISSUER/.test(code)) return inner;
  }
  return null;
}

// Turns whatever a provider call threw into a ChatError; `started` tells
// whether part of the answer had already arrived, `answered` whether the
// provider had begun its answer with a success status.
export function fromProviderError(error, { provider, ref, apiKey, baseUrl, started, answered = false }) {
  if (error instanceof ChatError) return error;
  const status = statusOf(error);
  const said = scrub(providerMessage(error), apiKey);
  if (status === 401 || status === 403) {
    return new ChatError(`the provider "${provider}" refused the API key (HTTP ${status}); check the key you entered`);
  }
  if (status === 404) return modelNotFound(ref);
  if (status === 429) {
    return new ChatError(`the provider "${provider}" is limiting requests (HTTP 429): ${said}`);
  }
  if (status !== undefined) {
    return new ChatError(`the provider "${provider}" answered with an error (HTTP ${status}): ${said}`);
  }
  if (started) return new ChatError(`the answer from "${provider}" broke off: ${said}`);
  if (answered) return new ChatError(`the answer from "${provider}" broke off before any text arrived: ${said}`);
  let host = baseUrl;
  try {
    host = new URL(baseUrl).host;
  } catch {
    // not a URL: named as written
  }
  // A proxy that inspects TLS shows certificates of its own authority,
  // which only its authority makes trusted; "cannot reach" would send the
  // user looking for a network fault.
  const refusal = certificateRefusal(error);
  if (refusal) {
    // Node.js adds advice about its own command-line flags after a ";".
    const why = scrub(String(refusal.message || refusal.code).split(';')[0], apiKey);
    return new ChatError(`the certificate presented for the provider "${provider}" at ${host} is not trusted ` +
      `(${why}); if a proxy on this network inspects TLS, add its certificate ` +
      'authority in the network settings');
  }
  return new ChatError(`cannot reach the provider "${provider}" at ${host || 'its default address'}: ${said}`);
}
