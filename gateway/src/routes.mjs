// What the gateway answers: one row per request it serves, and the small
// handler that answers it. A handler gets the gateway's context (config,
// chat, assets, page, conversations, limits, usage, spending, events, log)
// and the exchange (req, res, url, note for the request's log line, params,
// and how the request proved itself).

import { newSession, sessionCookie } from './auth.mjs';
import { isConversationId, MAX_QUERY_CHARS } from './conversations.mjs';
import { gatewayError } from './errors.mjs';
import { eventStream } from './events.mjs';
import { addCookie, PAGE_HEADERS, send, sendError, sendJson } from './reply.mjs';
import { chatTurn } from './turn.mjs';
import { allowOnce, spendingState, usageExport, usageReport } from './usage_routes.mjs';

// An open row is answered before the token is checked. A token row wants
// the token itself as a bearer header: a session must not be able to make
// more sessions. A page row also takes a one-time code in its address,
// which it trades for a session; every other row takes the session cookie
// or the bearer header.
export const OPEN = 'open';
export const TOKEN = 'token';
export const PAGE = 'page';

// A path may end in one parameter, ":name", that takes the rest of the path,
// slashes included (the vendor scripts live one folder down). A path whose
// parameter is not valid names nothing, whatever the method, and gets the
// error given here.
const PARAMETERS = Object.freeze({
  file: { valid: (name, context) => context.assets.has(`/assets/${name}`), otherwise: 'ERR_NOT_FOUND' },
  // Ids are plain letters and digits: an escaped one is no id.
  id: { valid: (id) => isConversationId(id), otherwise: 'ERR_NO_SUCH_CONVERSATION' },
});

export const ROUTES = routeTable([
  // method   path                          handler              access
  ['HEAD',    '/',                          statusCheck,         OPEN],
  ['GET',     '/health',                    health,              OPEN],
  ['HEAD',    '/health',                    health,              OPEN],
  ['GET',     '/',                          chatPage,            PAGE],
  ['GET',     '/index.html',                chatPage,            PAGE],
  ['HEAD',    '/index.html',                chatPage],
  ['GET',     '/usage',                     usagePage,           PAGE],
  ['HEAD',    '/usage',                     usagePage],
  ['GET',     '/assets/:file',              asset],
  ['HEAD',    '/assets/:file',              asset],
  ['POST',    '/api/session-code',          sessionCode,         TOKEN],
  ['GET',     '/api/info',                  info],
  ['GET',     '/api/conversations',         listConversations],
  // Clients have always been able to ask for the list with a final slash.
  ['GET',     '/api/conversations/',        listConversations],
  ['GET',     '/api/conversations/:id',     readConversation],
  ['DELETE',  '/api/conversations/:id',     deleteConversation],
  ['POST',    '/api/chat',                  chatTurn],
  ['GET',     '/api/events',                eventStream],
  ['GET',     '/api/usage',                 usageReport],
  ['GET',     '/api/usage.csv',             usageExport],
  ['GET',     '/api/usage/state',           spendingState],
  ['POST',    '/api/usage/allow-once',      allowOnce],
]);

function routeTable(rows) {
  return Object.freeze(rows.map(([method, path, handler, access]) => {
    const [, prefix, parameter] = /^(.*\/):(\w+)$/.exec(path) ?? [];
    if (parameter && !PARAMETERS[parameter]) throw new Error(`the route ${method} ${path} names an unknown parameter`);
    return Object.freeze({ method, path, handler, access, open: access === OPEN, prefix, parameter });
  }));
}

// Allow lists its methods in this order, whatever the order of the rows.
const METHOD_ORDER = ['GET', 'HEAD', 'POST', 'PUT', 'PATCH', 'DELETE'];

function rowsOfPath(context, pathname) {
  const exact = ROUTES.filter((row) => row.path === pathname);
  if (exact.length > 0) return { rows: exact, params: {} };
  const pattern = ROUTES.find((row) => row.parameter && pathname.startsWith(row.prefix));
  if (!pattern) return { error: 'ERR_NOT_FOUND' };
  const value = pathname.slice(pattern.prefix.length);
  const rule = PARAMETERS[pattern.parameter];
  if (!rule.valid(value, context)) return { error: rule.otherwise };
  return { rows: ROUTES.filter((row) => row.path === pattern.path), params: { [pattern.parameter]: value } };
}

// The row answering `method` on `pathname` with its params; else the Allow
// header of a path served with other methods; else the error code of a path
// that names nothing.
export function findRoute(context, method, pathname) {
  const { rows, params, error } = rowsOfPath(context, pathname);
  if (error) return { error };
  const route = rows.find((row) => row.method === method);
  if (route) return { route, params };
  // The status check is no resource of its own: another method on its
  // path is an unknown request, not a refused method.
  if (rows.every((row) => row.open)) return { error: 'ERR_NOT_FOUND' };
  const methods = rows.map((row) => row.method).sort((a, b) => METHOD_ORDER.indexOf(a) - METHOD_ORDER.indexOf(b));
  return { allow: [...new Set(methods)].join(', ') };
}

// The programs' health check: a HEAD that must not cost a page.
function statusCheck(context, { res }) {
  send(res, 200, '');
}

function health(context, { res }) {
  sendJson(res, 200, { status: 'ok' });
}

// In the language the browser asks for; the page itself then follows the
// browser's languages as its script sees them.
async function chatPage({ pageFor }, { req, res }) {
  sendPage(res, await pageFor(req.headers['accept-language']));
}

// What the chat has cost, by day, provider and model, against the caps.
async function usagePage({ usagePageFor }, { req, res }) {
  sendPage(res, await usagePageFor(req.headers['accept-language']));
}

function sendPage(res, page) {
  send(res, 200, page.body, { 'Content-Type': page.type, 'Content-Language': page.tag, Vary: 'Accept-Language', ...PAGE_HEADERS });
}

// The chat window asks for a code just before it opens the chat with it.
function sessionCode({ codes }, { res }) {
  sendJson(res, 201, { code: codes.mint(), expiresInSeconds: codes.lifeSeconds });
}

// A page opened with a code that was just spent: the browser gets its
// session and is sent on to the same address without the code, so that
// the code is in no history and no reload presents it again.
export function openSession({ config }, { res, url }) {
  const rest = new URLSearchParams(url.searchParams);
  rest.delete('code');
  const query = rest.toString();
  addCookie(res, sessionCookie(config, newSession(config.token)));
  send(res, 303, '', {
    Location: `${url.pathname}${query ? `?${query}` : ''}`,
    'Cache-Control': 'no-store',
    'Referrer-Policy': 'no-referrer',
  });
}

function asset({ assets }, { res, params }) {
  const { body, type } = assets.get(`/assets/${params.file}`);
  send(res, 200, body, { 'Content-Type': type, 'X-Content-Type-Options': 'nosniff', 'Cache-Control': 'no-cache' });
}

async function info({ chat }, { res }) {
  sendJson(res, 200, await chat.info());
}

// "?q=words" keeps the conversations that hold the words; without it, or
// with it empty, the list is the whole list.
function listConversations({ conversations }, { res, url }) {
  const query = (url.searchParams.get('q') ?? '').trim();
  if ([...query].length > MAX_QUERY_CHARS) throw gatewayError('ERR_INVALID_QUERY');
  sendJson(res, 200, { conversations: conversations.list(query) });
}

// A missing conversation is answered here rather than thrown: it is an
// everyday answer, not a failure for the log.
function readConversation({ conversations }, { res, params }) {
  const value = conversations.read(params.id);
  if (value) sendJson(res, 200, value);
  else sendError(res, 'ERR_NO_SUCH_CONVERSATION');
}

function deleteConversation({ conversations }, { res, params }) {
  if (conversations.remove(params.id)) send(res, 204, '');
  else sendError(res, 'ERR_NO_SUCH_CONVERSATION');
}
