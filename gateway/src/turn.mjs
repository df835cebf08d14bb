// One turn of the chat API: the request checked, the question kept, and the
// provider's answer sent whole as JSON or streamed as Server-Sent Events.

import { isConversationId, titleOf } from './conversations.mjs';
import { ChatError, errorBody, gatewayError, isAbort } from './errors.mjs';
import { checkImage, encodedLength, imagesToSend, MAX_IMAGE_BYTES, MAX_IMAGES_PER_REQUEST } from './images.mjs';
import { waitingNoticeSeconds } from './limits.mjs';
import { sendJson } from './reply.mjs';
import { watchCalls } from './usage.mjs';

// The text of a request; its images come on top, each within its own limit,
// so that a picture does not crowd out the conversation.
const MAX_BODY = 1024 * 1024;
const MAX_READ = MAX_BODY + MAX_IMAGES_PER_REQUEST * (encodedLength(MAX_IMAGE_BYTES) + 1024);
const MAX_MESSAGES = 500;
const TICK = Symbol('tick');
// What an answer kept in a conversation says of where it came from: the
// model, how long it took and what its call counted and cost. The chat
// sends it back with earlier answers.
const NAME_CHARS = 200;
const MAX_DURATION_MS = 24 * 3600 * 1000;
// More than any answer could count or cost; a figure past it is no figure.
const MAX_TOKENS = 1e12;
const MAX_COST = 1e9;

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_READ) {
        reject(gatewayError('ERR_BODY_TOO_LARGE'));
        req.resume();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

// {"messages":[{"role":"user"|"assistant","content":"...","images":[…]}],
// "stream":bool}; the last message is the user's. A user message may carry
// images ({"name","type","data"}, see images.mjs); an answer the chat shows
// may carry its cut mark and the model and time it took, which are kept
// with the conversation but never sent to the provider.
export function parseChatRequest(text) {
  let body;
  try {
    body = JSON.parse(text);
  } catch {
    throw gatewayError('ERR_INVALID_JSON');
  }
  const messages = body?.messages;
  if (!Array.isArray(messages) || messages.length === 0) throw gatewayError('ERR_INVALID_MESSAGES');
  if (messages.length > MAX_MESSAGES) throw gatewayError('ERR_TOO_MANY_MESSAGES');
  if (Buffer.byteLength(text) - imageChars(messages) > MAX_BODY) throw gatewayError('ERR_BODY_TOO_LARGE');
  const clean = messages.map((m) => {
    if (!m || (m.role !== 'user' && m.role !== 'assistant') || typeof m.content !== 'string') {
      throw gatewayError('ERR_INVALID_MESSAGE');
    }
    return { role: m.role, content: m.content };
  });
  if (clean[clean.length - 1].role !== 'user') throw gatewayError('ERR_LAST_MESSAGE_NOT_USER');
  const images = messages.map((m) => (m.role === 'user' ? imagesOf(m) : []));
  if (images.flat().filter((image) => image.data).length > MAX_IMAGES_PER_REQUEST) throw gatewayError('ERR_TOO_MANY_IMAGES');
  const sent = clean.map((m, i) => {
    const withData = imagesToSend({ images: images[i] });
    return withData.length > 0 ? { ...m, images: withData } : m;
  });
  // An answer the chat shows as cut off keeps that mark where the
  // conversation is kept; the provider gets the text alone.
  const kept = clean.map((m, i) => {
    if (m.role === 'user') return images[i].length > 0 ? { ...m, images: images[i] } : m;
    const extra = replyMeta(messages[i]);
    if (isCutMark(messages[i].cut)) extra.cut = messages[i].cut;
    return { ...m, ...extra };
  });
  if (body.stream !== undefined && typeof body.stream !== 'boolean') throw gatewayError('ERR_INVALID_STREAM');
  if (body.conversation !== undefined && !isConversationId(body.conversation)) {
    throw gatewayError('ERR_INVALID_CONVERSATION_ID');
  }
  return { messages: sent, kept, stream: body.stream === true, conversation: body.conversation };
}

// The characters of image data in the request, which do not count against
// the limit of its text.
function imageChars(messages) {
  let chars = 0;
  for (const m of messages) {
    if (!Array.isArray(m?.images)) continue;
    for (const image of m.images) if (typeof image?.data === 'string') chars += image.data.length;
  }
  return chars;
}

function imagesOf(message) {
  if (message.images === undefined) return [];
  if (!Array.isArray(message.images)) throw gatewayError('ERR_INVALID_IMAGE');
  return message.images.map(checkImage);
}

// The model and time of an earlier answer as the chat sends them back;
// anything else is left out.
function replyMeta(message) {
  const meta = {};
  for (const name of ['model', 'modelName']) {
    if (typeof message[name] === 'string' && message[name] !== '' && message[name].length <= NAME_CHARS) meta[name] = message[name];
  }
  if (Number.isSafeInteger(message.durationMs) && message.durationMs >= 0 && message.durationMs <= MAX_DURATION_MS) {
    meta.durationMs = message.durationMs;
  }
  const usage = usageOf(message.usage);
  if (usage) meta.usage = usage;
  return meta;
}

// The figures of an earlier answer's call, as the gateway gave them at its
// end, or null when they are not whole: a line that shows half of them (a
// cost without its currency, an unpriced call with a cost) would mislead.
function usageOf(value) {
  if (!value || typeof value !== 'object') return null;
  const count = (n) => Number.isSafeInteger(n) && n >= 0 && n <= MAX_TOKENS;
  const { input_tokens: input, output_tokens: output, cost, priced, estimated, currency } = value;
  if (!count(input) || !count(output) || typeof priced !== 'boolean' || typeof estimated !== 'boolean') return null;
  if (typeof currency !== 'string' || !/^[A-Z]{3}$/.test(currency)) return null;
  if (priced ? !(typeof cost === 'number' && Number.isFinite(cost) && cost >= 0 && cost <= MAX_COST) : cost !== null) return null;
  return { input_tokens: input, output_tokens: output, cost, priced, estimated, currency };
}

// The code of what cut an answer off, as the gateway and the chat name it.
function isCutMark(value) {
  return typeof value === 'string' && /^ERR_[A-Z_]{1,40}$/.test(value);
}

// A conversation that cannot be stored still gets its answer; the log
// says why it was not kept. The store's refusal to grow past its quota is
// different: it is returned, for the turn to end with it, since the user
// can make room.
function keep({ conversations, log }, request, reply, cut = null, meta = {}) {
  if (!request.conversation) return null;
  const before = request.kept ?? request.messages;
  const answer = { role: 'assistant', content: reply, ...meta, ...(cut ? { cut } : {}) };
  const messages = reply ? [...before, answer] : before;
  try {
    conversations.save(request.conversation, messages);
  } catch (error) {
    if (error instanceof ChatError) return error;
    log(`error: the conversation ${request.conversation} was not stored: ${error.code || error.message}`);
  }
  return null;
}

export async function chatTurn(context, { req, res, note }) {
  const type = String(req.headers['content-type'] || '');
  if (!/^application\/json\b/i.test(type)) throw gatewayError('ERR_UNSUPPORTED_MEDIA_TYPE');
  const request = parseChatRequest(await readBody(req));
  note.stream = request.stream;
  // An image the model cannot read is refused before anything is kept or
  // counted: the provider would refuse it anyway, after a long upload.
  if (request.messages.some((m) => m.images) && context.chat.takesImages() === false) {
    throw gatewayError('ERR_IMAGE_NOT_SUPPORTED', `the model "${context.chat.modelName()}" does not take images ` +
      '(its "input" in kestrune.json does not list "image"): send the question without them, or choose a model that reads images');
  }
  // A reached spending cap refuses the turn before anything of it is kept.
  context.spending?.admit();
  // The question is kept before the provider is asked, so a gateway that
  // ends during the answer still has it, and a store without room for it
  // costs no provider call.
  const refused = keep(context, request, '');
  if (refused) throw refused;
  const abort = new AbortController();
  res.on('close', () => {
    if (!res.writableFinished) {
      note.stopped = true;
      abort.abort();
    }
  });
  // The time an answer took is counted from the moment the provider is asked.
  note.began = performance.now();
  const pieces = context.chat.answer({
    messages: request.messages,
    stream: request.stream,
    signal: abort.signal,
    conversation: request.conversation ?? null,
    onModel: (m) => {
      note.model = m.ref;
      note.modelName = m.name;
      note.provider = m.provider.name;
    },
  });
  const turn = { context, request, res, note, pieces };
  // The provider call made for this turn, whose figures go with the answer.
  note.calls = [];
  try {
    return await watchCalls((record) => note.calls.push(record), () => (request.stream ? answerStreamed(turn) : answerWhole(turn)));
  } catch (error) {
    if (!note.stopped && !isAbort(error)) replyFailed(context, request, error);
    throw error;
  }
}

// The first line of an answer with any text, as a notice shows it.
const FIRST_LINE_CHARS = 200;

function firstLineOf(text) {
  const line = text.split(/\r?\n/).map((l) => l.trim()).find((l) => l !== '') ?? '';
  const chars = [...line];
  return chars.length > FIRST_LINE_CHARS ? `${chars.slice(0, FIRST_LINE_CHARS - 1).join('')}…` : line;
}

// The desktop programs learn of an answer that ended, for a user who has
// left the chat while it was written.
function replyFinished({ events }, request, reply) {
  events?.publish('reply-finished', {
    conversation: request.conversation ?? null,
    title: titleOf(request.messages),
    firstLine: firstLineOf(reply),
  });
}

function replyFailed({ events }, request, error) {
  const known = error instanceof ChatError ? error : new ChatError(String(error?.message || error));
  events?.publish('reply-failed', { conversation: request.conversation ?? null, code: known.code, reason: known.message });
}

// Where an answer came from, how long it took and what its call counted
// and cost as the usage record has it, as the chat shows it under the
// answer and keeps it with the conversation. The call has ended by now:
// the provider's pieces are all read.
function metaOf(note) {
  const meta = {};
  if (note.model) meta.model = note.model;
  if (note.modelName) meta.modelName = note.modelName;
  if (note.began !== undefined) meta.durationMs = Math.round(performance.now() - note.began);
  const call = note.calls?.at(-1);
  if (call) meta.usage = call.report();
  return meta;
}

async function answerWhole({ context, request, res, note, pieces }) {
  let text = '';
  for await (const piece of pieces) text += piece;
  const meta = metaOf(note);
  const refused = keep(context, request, text, null, meta);
  if (refused) throw refused;
  sendJson(res, 200, {
    model: note.model, modelName: meta.modelName, durationMs: meta.durationMs, ...(meta.usage ? { usage: meta.usage } : {}),
    message: { role: 'assistant', content: text },
  });
  replyFinished(context, request, text);
}

function eventStream(res, note) {
  const event = (name, data) => res.write(`event: ${name}\ndata: ${JSON.stringify(data)}\n\n`);
  const open = () => {
    if (res.headersSent) return;
    res.writeHead(200, {
      'Content-Type': 'text/event-stream; charset=utf-8',
      'Cache-Control': 'no-store',
      'X-Accel-Buffering': 'no',
    });
    res.flushHeaders();
    event('start', { model: note.model });
  };
  return { event, open };
}

// Problems found before the provider answers still get a plain status;
// after the first piece they arrive as an "error" event. A provider that
// keeps the user waiting gets the stream opened early, with "waiting"
// events saying for how long and until when, so the chat can show that
// the request is alive. A failure after that is returned, not thrown: the
// stream is open and has to report it itself.
async function firstPiece({ limits }, pieces, stream, res, note) {
  const next = pieces.next();
  next.catch(() => {});
  const since = performance.now();
  const every = waitingNoticeSeconds(limits) * 1000;
  for (;;) {
    let timer;
    const tick = new Promise((resolve) => { timer = setTimeout(() => resolve(TICK), every); });
    try {
      const outcome = await Promise.race([next, tick]);
      if (outcome !== TICK) return { first: outcome };
    } catch (error) {
      if (!res.headersSent) throw error;
      return { failure: error };
    } finally {
      clearTimeout(timer);
    }
    stream.open();
    stream.event('waiting', {
      provider: note.provider,
      seconds: Math.round((performance.now() - since) / 100) / 10,
      limitSeconds: limits.firstByteSeconds,
    });
  }
}

async function answerStreamed({ context, request, res, note, pieces }) {
  const stream = eventStream(res, note);
  const { first, failure: failedEarly } = await firstPiece(context, pieces, stream, res, note);
  stream.open();
  let reply = '';
  let failure = null;
  try {
    if (failedEarly) throw failedEarly;
    if (!first.done) {
      reply += first.value;
      stream.event('delta', { text: first.value });
    }
    for await (const piece of pieces) {
      reply += piece;
      stream.event('delta', { text: piece });
    }
  } catch (error) {
    failure = error;
  }
  // What arrived, whole or before a stop or a failure, is what the page
  // shows and keeps. An answer the store has no room for was shown all the
  // same; the turn then ends by saying why it was not kept.
  // An answer a failure broke off is kept with the failure's code, so that
  // it is shown as cut off when the conversation is opened again; one the
  // user stopped is kept as it is.
  const cut = failure && !note.stopped && !isAbort(failure) ? (failure.code ?? 'ERR_INTERNAL') : null;
  const meta = metaOf(note);
  // An answer cut off shows its mark where a whole one shows its line; what
  // its call cost is in the usage record.
  if (cut) delete meta.usage;
  const refused = keep(context, request, reply, cut, meta);
  if (refused && failure) context.log(`error: the conversation ${request.conversation} was not stored: ${refused.code}`);
  failure ??= refused;
  if (!failure) {
    stream.event('done', meta);
    replyFinished(context, request, reply);
  } else {
    if (note.stopped || isAbort(failure)) return;
    const error = failure instanceof ChatError ? failure : new ChatError(String(failure.message || failure));
    note.error = error.message;
    stream.event('error', { ...errorBody(error), status: error.status });
    replyFailed(context, request, error);
  }
  res.end();
}
