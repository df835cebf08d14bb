// Failures of a request, each with the text the user reads and a code that
// programs can rely on while the text is reworded. Provider failures come
// from three client libraries with different error classes; what they share
// is an HTTP status, which decides the message here.

// Every error the gateway answers with, by code. A null message is made
// where the error happens, since it names the model, the provider or the
// cause; the others are always sent as written here.
export const ERRORS = Object.freeze(Object.fromEntries(Object.entries({
  ERR_MALFORMED_TARGET: [400, 'malformed request target'],
  ERR_MISDIRECTED_REQUEST: [421, 'this gateway answers only under its loopback address'],
  ERR_FOREIGN_ORIGIN: [403, 'requests from other sites are not accepted'],
  ERR_UNAUTHORIZED: [401, 'the access token is missing or wrong'],
  ERR_NOT_FOUND: [404, 'not found'],
  ERR_NO_SUCH_CONVERSATION: [404, 'no such conversation'],
  ERR_UNSUPPORTED_MEDIA_TYPE: [415, 'send the request as application/json'],
  ERR_BODY_TOO_LARGE: [413, 'the request is too large'],
  ERR_INVALID_JSON: [400, 'the request body is not JSON'],
  ERR_INVALID_MESSAGES: [400, '"messages" must be a non-empty list'],
  ERR_TOO_MANY_MESSAGES: [400, 'too many messages'],
  ERR_INVALID_MESSAGE: [400, 'each message needs "role" ("user" or "assistant") and "content" (text)'],
  ERR_LAST_MESSAGE_NOT_USER: [400, 'the last message must be the user\'s'],
  ERR_INVALID_STREAM: [400, '"stream" must be true or false'],
  ERR_INVALID_CONVERSATION_ID: [400, '"conversation" must be 8 to 64 letters, digits, "-" or "_"'],
  // Both name the limit reached, which kestrune.json may set.
  ERR_CONVERSATION_TOO_LARGE: [413, null],
  ERR_CONVERSATION_STORE_FULL: [507, null],
  ERR_NO_MODEL_CONFIGURED: [503, 'no model is configured: choose a model in Corvane first'],
  ERR_MODEL_NOT_FOUND: [404, null],
  ERR_PROVIDER: [502, null],
  ERR_PROVIDER_TIMEOUT: [504, null],
  ERR_INTERNAL: [500, null],
}).map(([code, [status, message]]) => [code, Object.freeze({ status, message })])));

// An error raised with a status alone, as the model and provider code
// does, is known by that status: each of these has one cause there, and
// whatever else fails on the way to an answer is the provider's.
const CODE_OF_STATUS = Object.freeze({
  500: 'ERR_INTERNAL',
  503: 'ERR_NO_MODEL_CONFIGURED',
  504: 'ERR_PROVIDER_TIMEOUT',
});

export class ChatError extends Error {
  constructor(message, status = 502, code = CODE_OF_STATUS[status] ?? 'ERR_PROVIDER') {
    super(message);
    this.status = status;
    this.code = code;
  }
}

// The declared error of `code`; `message` only for those whose text varies.
export function gatewayError(code, message) {
  const declared = ERRORS[code];
  if (!declared) throw new Error(`undeclared error code ${code}`);
  return new ChatError(message ?? declared.message, declared.status, code);
}

// The JSON body of an error answer: the text people read and the code
// programs test.
export function errorBody(error) {
  return { error: error.message, code: error.code };
}

export function modelNotFound(ref) {
  return gatewayError('ERR_MODEL_NOT_FOUND', `model "${ref}" not found`);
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
