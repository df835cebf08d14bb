// Failures of a request, each with the text the user reads and a code that
// programs can rely on while the text is reworded. A provider failure's
// HTTP status decides its message here.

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
  ERR_INVALID_DATE: [400, '"from" and "to" must be dates written YYYY-MM-DD, "from" not after "to"'],
  ERR_INVALID_GROUP: [400, '"group" must be "day", "provider", "model" or "day-provider"'],
  ERR_INVALID_QUERY: [400, '"q" must be at most 200 characters'],
  ERR_INVALID_IMAGE: [400, 'each image needs "type" (image/png, image/jpeg, image/gif or image/webp) and "data", that image in base64'],
  ERR_IMAGE_TOO_LARGE: [400, 'an image may take at most 5 MiB'],
  ERR_TOO_MANY_IMAGES: [400, 'a request may carry at most 4 images'],
  // Names the model.
  ERR_IMAGE_NOT_SUPPORTED: [400, null],
  // Names the cap, what was spent and the currency, which go along as
  // "period", "cap", "spent" and "currency".
  ERR_SPENDING_CAP: [409, null],
  ERR_TOO_MANY_SUBSCRIBERS: [503, 'too many event streams are open; close one and try again'],
  // Both name the limit reached, which kestrune.json may set.
  ERR_CONVERSATION_TOO_LARGE: [413, null],
  ERR_CONVERSATION_STORE_FULL: [507, null],
  ERR_NO_MODEL_CONFIGURED: [503, 'no model is configured: choose a model in Corvane first'],
  ERR_MODEL_NOT_FOUND: [404, null],
  ERR_PROVIDER: [502, null],
  // Both name the provider; the first also the wait it asked for, which
  // goes along as "retryAfterSeconds", the second the provider's own words.
  ERR_PROVIDER_RATE_LIMITED: [429, null],
  ERR_PROVIDER_STREAM_ERROR: [502, null],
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
// programs test, and for a rate limit the seconds to wait (null when the
// provider named none), which a program should not have to read out of the
// text; likewise the figures of a spending cap.
export function errorBody(error) {
  const body = { error: error.message, code: error.code };
  if (error.retryAfterSeconds !== undefined) body.retryAfterSeconds = error.retryAfterSeconds;
  if (error.details) Object.assign(body, error.details);
  return body;
}

export function modelNotFound(ref) {
  return gatewayError('ERR_MODEL_NOT_FOUND', `model "${ref}" not found`);
}

// Provider texts never pass on the key itself, nor what looks like a key
// or a token: a provider may echo a credential of its own, or the address
// with the key in its query.
function scrub(text, secret) {
  let out = String(text || '').replace(/\s+/g, ' ').trim();
  if (secret) out = out.split(secret).join('***');
  out = out.replace(/\b(Bearer|Basic)\s+[\w.~+/=*-]+/gi, '$1 ***')
    .replace(/([?&](?:key|api_key|access_token|token|code)=)[^&\s"']+/gi, '$1***')
    .replace(/\b(sk|pk|rk)-[A-Za-z0-9_-]{8,}/g, '***');
  return out.length > 300 ? `${out.slice(0, 297)}...` : out;
}

// A wait as the user reads it: "55 s", "4 min", "3 h".
export function waitText(seconds) {
  if (seconds < 120) return `${seconds} s`;
  if (seconds < 2 * 3600) return `${Math.ceil(seconds / 60)} min`;
  return `${Math.ceil(seconds / 3600)} h`;
}

// A provider that refused with 429: `seconds` is the wait it asked for, or
// null; `said` its own words, already scrubbed.
export function rateLimited(provider, seconds, said = '') {
  const wait = seconds === null
    ? ' and did not say for how long: wait a while before trying again'
    : `: wait ${waitText(seconds)} before trying again`;
  const error = gatewayError('ERR_PROVIDER_RATE_LIMITED',
    `the provider "${provider}" is rate-limiting requests (HTTP 429)${wait}${said ? ` (it said: ${said})` : ''}`);
  error.retryAfterSeconds = seconds;
  return error;
}

// An error the provider reported inside an answer it had begun with a
// success status: its words, and the type or status it gave when that is a
// plain name.
export function reportedInStream(report, { provider, apiKey, started }) {
  const kind = /^[\w.-]{1,60}$/.test(report.kind) && !(apiKey && report.kind.includes(apiKey)) ? ` (${report.kind})` : '';
  const where = started ? 'in the middle of its answer' : 'before any text of its answer';
  return gatewayError('ERR_PROVIDER_STREAM_ERROR',
    `the provider "${provider}" reported an error ${where}${kind}: ${scrub(report.message, apiKey) || 'it gave no message'}`);
}

// The message a provider's own error body carries, from any of the shapes
// the three APIs use, or from the error's own message as a fallback.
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
      // not JSON: the error's own text follows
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
  return /abort/i.test(String(error?.name || ''));
}

// The TLS layer's refusal of the provider's certificate, found in the error
// or in any error it wraps as its cause: null when there is none.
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
// provider had begun its answer with a success status, `rateLimit` and
// `reported` what the turn's watch learnt of the exchange. What the provider
// said itself comes first, whatever the exchange made of it.
export function fromProviderError(error, {
  provider, ref, apiKey, baseUrl, started, answered = false, rateLimit = null, reported = null,
}) {
  if (error instanceof ChatError) return error;
  const status = statusOf(error);
  const said = scrub(providerMessage(error), apiKey);
  if (rateLimit) return rateLimited(provider, rateLimit.seconds, status === 429 ? said : '');
  if (reported) return reportedInStream(reported, { provider, apiKey, started });
  if (status === 401 || status === 403) {
    return new ChatError(`the provider "${provider}" refused the API key (HTTP ${status}); check the key you entered`);
  }
  if (status === 404) return modelNotFound(ref);
  if (status === 429) return rateLimited(provider, null, said);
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
