// The gateway's HTTP side on 127.0.0.1: the address and access checks in
// front of the route table of routes.mjs, and one log line per request.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { addressProblem } from './address.mjs';
import { authenticate, oldCookieExpiry, SessionCodes, showsToken } from './auth.mjs';
import { Chat } from './chat.mjs';
import { configFromText } from './config.mjs';
import { watchFile } from './config_watch.mjs';
import { ConversationStore, DEFAULT_STORE_LIMITS } from './conversations.mjs';
import { ChatError, gatewayError } from './errors.mjs';
import { EventHub } from './events.mjs';
import { HealthTally } from './health_tally.mjs';
import { DEFAULT_LIMITS } from './limits.mjs';
import { logLine } from './log.mjs';
import { addCookie, PAGE_HEADERS, send, sendError } from './reply.mjs';
import { findRoute, OPEN, openSession, PAGE, TOKEN } from './routes.mjs';
import { SpendingCap } from './spending.mjs';
import { UsageStore } from './usage.mjs';

export { parseChatRequest } from './turn.mjs';

// The HTTP module as Node.js keeps it for CommonJS: importing it as an ES
// module would read every one of its exports, and some are loaded lazily
// (the fetch implementation among them), which doubled the gateway's start
// and kept that code in memory before any provider was asked.
const http = process.getBuiltinModule('node:http');

const WEB_DIR = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), 'web');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.svg': 'image/svg+xml',
};

// The page and its scripts come from this package and its dependencies
// only; nothing is loaded from elsewhere. Their names are known from the
// start, their bodies are read when asked for: the system's file cache
// keeps them at hand, and the gateway, which serves them once per chat
// opened, does not hold a copy for the rest of its long life.
function loadAssets() {
  const assets = new Map();
  const add = (name, file) => {
    const type = TYPES[path.extname(file)] || 'application/octet-stream';
    assets.set(name, Object.freeze({ type, get body() { return fs.readFileSync(file); } }));
  };
  for (const name of fs.readdirSync(WEB_DIR)) add(`/assets/${name}`, path.join(WEB_DIR, name));
  add('/assets/vendor/marked.js', fileURLToPath(import.meta.resolve('marked')));
  add('/assets/vendor/purify.js', fileURLToPath(import.meta.resolve('dompurify')));
  // Chart.js's module build imports its colour helper by a bare name, which
  // a page cannot resolve; its one-file build beside it carries everything.
  add('/assets/vendor/chart.js', path.join(path.dirname(fileURLToPath(import.meta.resolve('chart.js'))), 'chart.umd.min.js'));
  return assets;
}

const UNAUTHORIZED_PAGE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width">
<!--again--><title>Open the chat from the chat window</title>
<style>body{font:16px/1.5 system-ui,sans-serif;max-width:34em;margin:15vh auto;padding:0 1.5em;color:#222;background:#fafafa}
@media (prefers-color-scheme: dark){body{color:#ddd;background:#1b1c1e}}h1{font-size:1.3em}</style></head>
<body><h1>Open the chat from the chat window</h1>
<p>This chat opens only from the chat window (Parlette), or with its &ldquo;open in browser&rdquo; command. The address it opens works once and for a minute only, and a chat whose session has ended has to be opened that way again.</p>
</body></html>
`;

// The pages in the reader's language come from page_language.mjs, which
// carries the texts of every language; it is loaded with the first page a
// reader asks for rather than while the gateway starts. The function this
// returns answers a promise of the page for an Accept-Language header.
function localizedPagesLater(page) {
  let pagesFor = null;
  return async (header) => {
    pagesFor ??= (await import('./page_language.mjs')).localizedPages(page);
    return pagesFor(header);
  };
}

// What the handlers share for the life of the server. The configuration
// may be replaced while it runs (see reconfigure), so it is read through
// the context each time rather than kept.
function gatewayContext(config) {
  const assets = loadAssets();
  const page = assets.get('/assets/index.html');
  const usagePage = assets.get('/assets/usage.html');
  // The pages are served under their own paths, where a code can be traded
  // for a session, and never as assets.
  assets.delete('/assets/index.html');
  assets.delete('/assets/usage.html');
  const live = { config };
  // The usage record lives in the state folder, beside the conversations.
  const usage = UsageStore.open(path.dirname(config.file), logLine);
  const events = new EventHub();
  const spending = new SpendingCap({ usage, events, settings: () => live.config });
  usage.onCallEnd = () => spending.check();
  return Object.freeze({
    get config() {
      return live.config;
    },
    get limits() {
      return live.config.limits ?? DEFAULT_LIMITS;
    },
    live,
    chat: new Chat(config, usage),
    assets,
    page,
    pageFor: localizedPagesLater(page),
    usagePageFor: localizedPagesLater(usagePage),
    conversations: new ConversationStore(path.join(path.dirname(config.file), 'conversations'),
      config.conversationLimits ?? DEFAULT_STORE_LIMITS),
    codes: new SessionCodes({ lifeSeconds: config.codeSeconds }),
    usage,
    events,
    spending,
    log: logLine,
  });
}

// Takes a changed kestrune.json: models, prices, caps and limits at once.
// The port is held by the listening socket and the token by every session
// given out, so a change of either waits for the next start; a file that
// does not read as a configuration leaves the one in force.
function reconfigure(context, text) {
  const current = context.config;
  let next;
  try {
    next = configFromText(text, process.env, current.file);
  } catch (error) {
    context.log(`error: the changed configuration was not taken: ${error.message}`);
    return;
  }
  const waiting = [];
  if (next.port !== current.port) waiting.push('port');
  if (next.token !== current.token) waiting.push('token');
  next = { ...next, port: current.port, token: current.token, codeSeconds: current.codeSeconds };
  context.live.config = next;
  context.chat.config = next;
  context.conversations.limits = next.conversationLimits ?? DEFAULT_STORE_LIMITS;
  context.log(`kestrune: configuration reloaded, model ${next.primary || '(none)'}` +
    `${waiting.length > 0 ? `; the new ${waiting.join(' and ')} take${waiting.length > 1 ? '' : 's'} effect at the next start` : ''}`);
  context.spending.check();
}

const ADDRESS_CODES = Object.freeze({ 421: 'ERR_MISDIRECTED_REQUEST', 403: 'ERR_FOREIGN_ORIGIN' });

// A navigation begun by another site (the page "open in browser" forwards
// from is a file) does not carry a SameSite=Strict cookie, not even to the
// address a code was just traded at: the browser stores the session, yet
// shows this page. Asked again by the page itself, the same address is
// same-origin and the cookie goes along; that request is no longer
// cross-site, so the page never asks twice.
const ASK_AGAIN = '<meta http-equiv="refresh" content="0">';

function crossSiteNavigation(req) {
  return req.method === 'GET' && req.headers['sec-fetch-site'] === 'cross-site' && req.headers['sec-fetch-mode'] === 'navigate';
}

// A browser that opens a page without a session gets a page saying where
// the chat is opened; a program gets JSON it can read.
function refuse(req, res, url) {
  if (url.pathname.startsWith('/api/')) return sendError(res, 'ERR_UNAUTHORIZED', { 'WWW-Authenticate': 'Bearer' });
  const page = UNAUTHORIZED_PAGE.replace('<!--again-->', crossSiteNavigation(req) ? ASK_AGAIN : '');
  return send(res, 401, page, {
    'Content-Type': 'text/html; charset=utf-8',
    'WWW-Authenticate': 'Bearer',
    ...PAGE_HEADERS,
    // The page carries its few styles inline and nothing else.
    'Content-Security-Policy': "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'",
  });
}

// The address is checked before anything else, the open rows are answered
// before the token is, and whether a path exists is told only to whoever
// has the token or a session.
async function dispatch(context, req, res, note) {
  // The token cookie of earlier gateways is no longer read; a browser that
  // still sends it is told to forget it, whatever it asked for.
  const expiry = oldCookieExpiry(req, context.config);
  if (expiry) addCookie(res, expiry);

  // The target is always a path here: "//x/y" names no other host.
  let url;
  try {
    url = new URL(`http://127.0.0.1${req.url.startsWith('/') ? '' : '/'}${req.url}`);
  } catch {
    return sendError(res, 'ERR_MALFORMED_TARGET');
  }
  note.path = url.pathname;

  const problem = addressProblem(req.headers, req.socket.localPort);
  if (problem) return sendError(res, new ChatError(problem.error, problem.status, ADDRESS_CODES[problem.status]));

  const found = findRoute(context, req.method, url.pathname);
  const exchange = { req, res, url, note, params: found.params ?? {}, how: null };
  const access = found.route?.access;
  if (access === OPEN) return found.route.handler(context, exchange);
  // A code that is not good falls through to the session: a browser that
  // has one still gets its page, and the code stays refused.
  if (access === PAGE && url.searchParams.has('code') && context.codes.spend(url.searchParams.get('code'))) {
    return openSession(context, exchange);
  }

  if (access === TOKEN) exchange.how = showsToken(req, context.config) ? 'bearer' : null;
  else exchange.how = authenticate(req, context.config);
  if (!exchange.how) return refuse(req, res, url);
  if (found.error) return sendError(res, found.error);
  if (found.allow) return send(res, 405, '', { Allow: found.allow });
  return found.route.handler(context, exchange);
}

export function createGateway(config) {
  const context = gatewayContext(config);
  const health = new HealthTally(config.healthTally);
  const server = http.createServer((req, res) => {
    const started = process.hrtime.bigint();
    const note = { path: '?' };
    res.on('close', () => {
      const ms = Number(process.hrtime.bigint() - started) / 1e6;
      let line = `${req.method} ${note.path} ${res.statusCode} ${ms.toFixed(1)}ms`;
      if (note.model) line += ` model=${note.model}${note.stream ? ' stream' : ''}`;
      // A response that did not finish was given up by the client.
      if (!res.writableFinished) line += ' stopped';
      const kept = res.writableFinished ? health.record(req.method, note.path, res.statusCode, line) : line;
      if (kept) context.log(kept);
      if (note.error) context.log(`${note.model ? 'provider error' : 'error'}: ${note.error}`);
    });
    dispatch(context, req, res, note).catch((error) => {
      if (note.stopped) {
        res.end();
        return;
      }
      const failure = error instanceof ChatError ? error : gatewayError('ERR_INTERNAL', `internal error: ${error.message}`);
      if (note.model || failure.status >= 500 || failure.status === 404) note.error = failure.message;
      if (!res.headersSent) sendError(res, failure);
      else res.end();
    });
  });
  server.keepAliveTimeout = 30000;
  let unwatch = null;
  server.on('listening', () => {
    unwatch ??= watchFile(config.file, (text) => reconfigure(context, text));
  });
  server.on('close', () => {
    unwatch?.();
    context.events.close();
    context.spending.close();
    context.usage.close();
  });
  return server;
}
