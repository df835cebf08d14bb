// The gateway's HTTP side on 127.0.0.1: the open status answers, the token
// check, the web chat and its assets, and the chat API with Server-Sent
// Events.

import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { addressProblem } from './address.mjs';
import { authenticate, setCookieHeader } from './auth.mjs';
import { Chat } from './chat.mjs';
import { ConversationStore, isConversationId } from './conversations.mjs';
import { ChatError, isAbort } from './errors.mjs';
import { DEFAULT_LIMITS, waitingNoticeSeconds } from './limits.mjs';
import { logLine } from './log.mjs';

const WEB_DIR = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), 'web');
const MAX_BODY = 1024 * 1024;
const MAX_MESSAGES = 500;

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.svg': 'image/svg+xml',
};

// The page and its scripts come from this package and its dependencies
// only; nothing is loaded from elsewhere.
function loadAssets() {
  const assets = new Map();
  const add = (name, file) => {
    assets.set(name, { body: fs.readFileSync(file), type: TYPES[path.extname(file)] || 'application/octet-stream' });
  };
  for (const name of fs.readdirSync(WEB_DIR)) add(`/assets/${name}`, path.join(WEB_DIR, name));
  add('/assets/vendor/marked.js', fileURLToPath(import.meta.resolve('marked')));
  add('/assets/vendor/purify.js', fileURLToPath(import.meta.resolve('dompurify')));
  return assets;
}

const PAGE_HEADERS = {
  'Content-Security-Policy': "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; font-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'self'",
  'X-Content-Type-Options': 'nosniff',
  'Referrer-Policy': 'no-referrer',
  'Cache-Control': 'no-store',
};

const UNAUTHORIZED_PAGE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width">
<title>Access token needed</title>
<style>body{font:16px/1.5 system-ui,sans-serif;max-width:34em;margin:15vh auto;padding:0 1.5em;color:#222;background:#fafafa}
@media (prefers-color-scheme: dark){body{color:#ddd;background:#1b1c1e}}h1{font-size:1.3em}</style></head>
<body><h1>Access token needed</h1>
<p>This gateway answers only with its access token. Open the chat from the chat window, or use the address with <code>?token=</code> that it was started with.</p>
</body></html>
`;

function send(res, status, body, headers = {}) {
  const data = Buffer.isBuffer(body) ? body : Buffer.from(body);
  res.writeHead(status, { 'Content-Length': data.length, ...headers });
  res.end(res.req.method === 'HEAD' ? undefined : data);
}

function sendJson(res, status, value, headers = {}) {
  send(res, status, JSON.stringify(value), { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store', ...headers });
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY) {
        reject(new ChatError('the request is too large', 413));
        req.resume();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

// {"messages":[{"role":"user"|"assistant","content":"..."}],"stream":bool};
// the last message is the user's.
export function parseChatRequest(text) {
  let body;
  try {
    body = JSON.parse(text);
  } catch {
    throw new ChatError('the request body is not JSON', 400);
  }
  const messages = body?.messages;
  if (!Array.isArray(messages) || messages.length === 0) {
    throw new ChatError('"messages" must be a non-empty list', 400);
  }
  if (messages.length > MAX_MESSAGES) throw new ChatError('too many messages', 400);
  const clean = messages.map((m) => {
    if (!m || (m.role !== 'user' && m.role !== 'assistant') || typeof m.content !== 'string') {
      throw new ChatError('each message needs "role" ("user" or "assistant") and "content" (text)', 400);
    }
    return { role: m.role, content: m.content };
  });
  if (clean[clean.length - 1].role !== 'user') throw new ChatError('the last message must be the user\'s', 400);
  if (body.stream !== undefined && typeof body.stream !== 'boolean') throw new ChatError('"stream" must be true or false', 400);
  if (body.conversation !== undefined && !isConversationId(body.conversation)) {
    throw new ChatError('"conversation" must be 8 to 64 letters, digits, "-" or "_"', 400);
  }
  return { messages: clean, stream: body.stream === true, conversation: body.conversation };
}

export function createGateway(config) {
  const chat = new Chat(config);
  const assets = loadAssets();
  const page = assets.get('/assets/index.html');
  const conversations = new ConversationStore(path.join(path.dirname(config.file), 'conversations'));

  // A conversation that cannot be stored still gets its answer; the log
  // says why it was not kept.
  function keep(request, reply) {
    if (!request.conversation) return;
    const messages = reply ? [...request.messages, { role: 'assistant', content: reply }] : request.messages;
    try {
      conversations.save(request.conversation, messages);
    } catch (error) {
      logLine(`error: the conversation ${request.conversation} was not stored: ${error.code || error.message}`);
    }
  }

  async function conversationsRoute(req, res, url) {
    // Ids are plain letters and digits: an escaped one is no id.
    const id = url.pathname.slice('/api/conversations'.length).replace(/^\//, '');
    if (id === '') {
      if (req.method !== 'GET') return send(res, 405, '', { Allow: 'GET' });
      return sendJson(res, 200, { conversations: conversations.list() });
    }
    if (!isConversationId(id)) return sendJson(res, 404, { error: 'no such conversation' });
    if (req.method === 'GET') {
      const value = conversations.read(id);
      return value ? sendJson(res, 200, value) : sendJson(res, 404, { error: 'no such conversation' });
    }
    if (req.method === 'DELETE') {
      return conversations.remove(id) ? send(res, 204, '') : sendJson(res, 404, { error: 'no such conversation' });
    }
    return send(res, 405, '', { Allow: 'GET, DELETE' });
  }

  async function chatRoute(req, res, note) {
    const type = String(req.headers['content-type'] || '');
    if (!/^application\/json\b/i.test(type)) throw new ChatError('send the request as application/json', 415);
    const request = parseChatRequest(await readBody(req));
    note.stream = request.stream;
    // The question is kept before the provider is asked, so a gateway that
    // ends during the answer still has it.
    keep(request, '');
    const abort = new AbortController();
    res.on('close', () => {
      if (!res.writableFinished) {
        note.stopped = true;
        abort.abort();
      }
    });
    const pieces = chat.answer({
      messages: request.messages,
      stream: request.stream,
      signal: abort.signal,
      onModel: (m) => {
        note.model = m.ref;
        note.provider = m.provider.name;
      },
    });
    const event = (name, data) => res.write(`event: ${name}\ndata: ${JSON.stringify(data)}\n\n`);

    if (!request.stream) {
      let text = '';
      for await (const piece of pieces) text += piece;
      keep(request, text);
      sendJson(res, 200, { model: note.model, message: { role: 'assistant', content: text } });
      return;
    }
    // Problems found before the provider answers still get a plain status;
    // after the first piece they arrive as an "error" event. A provider that
    // keeps the user waiting gets the stream opened early, with "waiting"
    // events saying for how long and until when, so the chat can show that
    // the request is alive.
    const limits = config.limits ?? DEFAULT_LIMITS;
    const firstPiece = pieces.next();
    firstPiece.catch(() => {});
    const since = performance.now();
    const every = waitingNoticeSeconds(limits) * 1000;
    let first;
    let failedEarly = null;
    for (;;) {
      let timer;
      const tick = new Promise((resolve) => { timer = setTimeout(() => resolve('tick'), every); });
      let outcome;
      try {
        outcome = await Promise.race([firstPiece, tick]);
      } catch (error) {
        if (!res.headersSent) throw error;
        failedEarly = error;
      } finally {
        clearTimeout(timer);
      }
      if (outcome !== 'tick') {
        first = outcome;
        break;
      }
      if (!res.headersSent) openStream();
      event('waiting', {
        provider: note.provider,
        seconds: Math.round((performance.now() - since) / 100) / 10,
        limitSeconds: limits.firstByteSeconds,
      });
    }
    if (!res.headersSent) openStream();
    function openStream() {
      res.writeHead(200, {
        'Content-Type': 'text/event-stream; charset=utf-8',
        'Cache-Control': 'no-store',
        'X-Accel-Buffering': 'no',
      });
      res.flushHeaders();
      event('start', { model: note.model });
    }
    let reply = '';
    try {
      if (failedEarly) throw failedEarly;
      if (!first.done) {
        reply += first.value;
        event('delta', { text: first.value });
      }
      for await (const piece of pieces) {
        reply += piece;
        event('delta', { text: piece });
      }
      keep(request, reply);
      event('done', {});
    } catch (error) {
      // What arrived before a stop or a failure is what the page shows and
      // keeps.
      keep(request, reply);
      if (note.stopped || isAbort(error)) return;
      const failure = error instanceof ChatError ? error : new ChatError(String(error.message || error));
      note.error = failure.message;
      event('error', { error: failure.message, status: failure.status });
    }
    res.end();
  }

  async function route(req, res, note) {
    // The target is always a path here: "//x/y" names no other host.
    let url;
    try {
      url = new URL(`http://127.0.0.1${req.url.startsWith('/') ? '' : '/'}${req.url}`);
    } catch {
      return sendJson(res, 400, { error: 'malformed request target' });
    }
    note.path = url.pathname;
    const method = req.method;

    const problem = addressProblem(req.headers, req.socket.localPort);
    if (problem) return sendJson(res, problem.status, { error: problem.error });

    if (url.pathname === '/' && method === 'HEAD') return send(res, 200, '');
    if (url.pathname === '/health' && (method === 'GET' || method === 'HEAD')) {
      return sendJson(res, 200, { status: 'ok' });
    }

    const how = authenticate(req, url, config);
    if (!how) {
      if (url.pathname.startsWith('/api/')) {
        return sendJson(res, 401, { error: 'the access token is missing or wrong' }, { 'WWW-Authenticate': 'Bearer' });
      }
      return send(res, 401, UNAUTHORIZED_PAGE, {
        'Content-Type': 'text/html; charset=utf-8',
        'WWW-Authenticate': 'Bearer',
        ...PAGE_HEADERS,
        // The page carries its few styles inline and nothing else.
        'Content-Security-Policy': "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'",
      });
    }

    if (url.pathname === '/' || url.pathname === '/index.html') {
      if (method !== 'GET' && method !== 'HEAD') return send(res, 405, '', { Allow: 'GET, HEAD' });
      const headers = { 'Content-Type': page.type, ...PAGE_HEADERS };
      if (how === 'query') headers['Set-Cookie'] = setCookieHeader(config);
      return send(res, 200, page.body, headers);
    }
    const asset = assets.get(url.pathname);
    if (asset && url.pathname !== '/assets/index.html') {
      if (method !== 'GET' && method !== 'HEAD') return send(res, 405, '', { Allow: 'GET, HEAD' });
      return send(res, 200, asset.body, { 'Content-Type': asset.type, 'X-Content-Type-Options': 'nosniff', 'Cache-Control': 'no-cache' });
    }
    if (url.pathname === '/api/info') {
      if (method !== 'GET') return send(res, 405, '', { Allow: 'GET' });
      return sendJson(res, 200, await chat.info());
    }
    if (url.pathname === '/api/conversations' || url.pathname.startsWith('/api/conversations/')) {
      return conversationsRoute(req, res, url);
    }
    if (url.pathname === '/api/chat') {
      if (method !== 'POST') return send(res, 405, '', { Allow: 'POST' });
      return chatRoute(req, res, note);
    }
    return sendJson(res, 404, { error: 'not found' });
  }

  const server = http.createServer((req, res) => {
    const started = process.hrtime.bigint();
    const note = { path: '?' };
    res.on('close', () => {
      const ms = Number(process.hrtime.bigint() - started) / 1e6;
      let line = `${req.method} ${note.path} ${res.statusCode} ${ms.toFixed(1)}ms`;
      if (note.model) line += ` model=${note.model}${note.stream ? ' stream' : ''}`;
      // A response that did not finish was given up by the client.
      if (!res.writableFinished) line += ' stopped';
      logLine(line);
      if (note.error) logLine(`${note.model ? 'provider error' : 'error'}: ${note.error}`);
    });
    route(req, res, note).catch((error) => {
      if (note.stopped) {
        res.end();
        return;
      }
      const failure = error instanceof ChatError ? error : new ChatError(`internal error: ${error.message}`, 500);
      if (note.model || failure.status >= 500 || failure.status === 404) note.error = failure.message;
      if (!res.headersSent) sendJson(res, failure.status, { error: failure.message });
      else res.end();
    });
  });
  server.keepAliveTimeout = 30000;
  return server;
}
