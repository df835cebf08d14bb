// Server-Sent Events, read as a provider's streamed answer arrives: `push`
// each chunk of bytes, `end` once, and `onEvent(name, data)` is called for
// each whole event, with its data lines joined by "\n". Lines may end in
// "\r\n", "\r" or "\n", and a chunk may end anywhere, even between the two
// halves of "\r\n" or inside a character.

// An event larger than this is passed by rather than kept: no answer piece
// or error report is anywhere near it, and a provider that never ends a line
// would otherwise fill the memory.
const MAX_EVENT_CHARS = 16 * 1024 * 1024;

export function eventReader(onEvent, maxChars = MAX_EVENT_CHARS) {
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

  const dispatch = () => {
    if (size <= maxChars && (name !== '' || data.length > 0)) onEvent(name, data.join('\n'));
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
      if (size <= maxChars) data.push(value);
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
      for (const whole of lines) line(whole);
    }
    if (skipping) return;
    pending += last;
    if (pending.length > maxChars) {
      pending = '';
      skipping = true;
    }
  };

  return {
    push(chunk) {
      const text = decoder.decode(chunk, { stream: true });
      if (text !== '') take(text);
    },
    // A stream that ends without the blank line after its last event still
    // had that event.
    end() {
      take(decoder.decode());
      if (!skipping && pending !== '') line(pending);
      pending = '';
      dispatch();
    },
  };
}
