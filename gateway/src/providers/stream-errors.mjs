// Errors a provider reports inside an answer it began with a success status:
// a Server-Sent Event named "error" (the messages API's form), or an event
// whose data is an object with an "error" member (the form of the chat
// completions and Gemini APIs, and of most servers that speak them). The
// three libraries treat these unevenly: one throws an error without any
// status, one throws with the code written in the event as if it were the
// status of the answer, and one passes the event by when that code is
// missing and ends the answer as if it were whole. So the gateway reads the
// events itself on their way to the library, and names the first error
// reported.

// A line or an event longer than this is no error report worth reading, and
// is passed by rather than kept.
const MAX_CHARS = 64 * 1024;

// Whether `headers` announce a stream of Server-Sent Events.
export function isEventStream(headers) {
  return /^\s*text\/event-stream\b/i.test(headers.get('content-type') || '');
}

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

// Reads an event stream chunk by chunk (`push` each one, `end` once) and
// calls `report` with the first error event's report.
export function streamErrorReader(report) {
  const decoder = new TextDecoder();
  let pending = '';
  // A line begun before this chunk was too long, and the rest of it is
  // passed by as well.
  let skipping = false;
  // The last chunk ended in "\r", taken as a line end: a "\n" that starts
  // the next one is the second half of that same end.
  let afterCR = false;
  let name = '';
  let data = [];
  let size = 0;
  let found = false;

  const dispatch = () => {
    if (size <= MAX_CHARS && (name !== '' || data.length > 0)) {
      const said = reportOf(name, data.join('\n'));
      if (said) {
        found = true;
        report(said);
      }
    }
    name = '';
    data = [];
    size = 0;
  };

  const line = (text) => {
    if (text === '') {
      dispatch();
      return;
    }
    if (text.startsWith(':')) return;
    const colon = text.indexOf(':');
    const field = colon < 0 ? text : text.slice(0, colon);
    let value = colon < 0 ? '' : text.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'event') {
      name = value;
    } else if (field === 'data') {
      size += value.length + 1;
      if (size <= MAX_CHARS) data.push(value);
    }
  };

  const take = (text) => {
    if (afterCR && text.startsWith('\n')) text = text.slice(1);
    afterCR = text.endsWith('\r');
    const lines = text.split(/\r\n|\r|\n/);
    const last = lines.pop();
    if (lines.length > 0) {
      const first = lines.shift();
      if (!skipping) line(pending + first);
      skipping = false;
      pending = '';
      for (const whole of lines) {
        if (found) return;
        line(whole);
      }
    }
    if (skipping) return;
    pending += last;
    if (pending.length > MAX_CHARS) {
      pending = '';
      skipping = true;
    }
  };

  return {
    push(chunk) {
      if (found) return;
      const text = decoder.decode(chunk, { stream: true });
      if (text !== '') take(text);
    },
    // A stream that ends without the blank line after its last event still
    // had that event.
    end() {
      if (found) return;
      take(decoder.decode());
      if (found) return;
      if (!skipping && pending !== '') line(pending);
      pending = '';
      dispatch();
    },
  };
}
