// Errors a provider reports inside an answer it began with a success status:
// a Server-Sent Event named "error" (the messages API's form), or an event
// whose data is an object with an "error" member (the form of the chat
// completions and Gemini APIs, and of most servers that speak them). Such
// an answer would otherwise end as if it were whole, or read as an empty
// one.

// The report an event makes, or null when it reports no error:
// {message, kind}, the provider's own words, and the type or status it
// gives, when it gives one.
export function reportOf(name, data) {
  let parsed;
  try {
    parsed = JSON.parse(data);
  } catch {
    parsed = undefined;
  }
  const object = parsed !== null && typeof parsed === 'object' ? parsed : undefined;
  const inner = object?.error;
  const carries = (inner !== null && typeof inner === 'object') || (typeof inner === 'string' && inner !== '');
  if (name !== 'error' && !carries) return null;
  const detail = carries ? inner : object;
  let message = '';
  if (typeof detail === 'string') message = detail;
  else if (typeof detail?.message === 'string') message = detail.message;
  else if (!object) message = data;
  const kind = [detail?.type, detail?.status, detail?.code].find((value) =>
    (typeof value === 'string' && value !== '') || Number.isInteger(value));
  return { message, kind: kind === undefined ? '' : String(kind) };
}
