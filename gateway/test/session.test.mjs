// How a browser gets into the chat without ever holding the token: the chat
// window mints a one-time code with the token, the page's address carries
// the code, and the gateway trades it once for a signed session cookie that
// outlives a restart and dies with a new token. The token is accepted as a
// bearer header only; neither it nor a code nor a session reaches the log.

import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import http from 'node:http';
import { test } from 'node:test';
import {
  MAX_CODES, newSession, SESSION_LIFE_SECONDS, SessionCodes, validSession,
} from '../src/auth.mjs';
import { maskSecrets } from '../src/log.mjs';
import {
  chat, chatAddress, gatewayEnv, gatewayWith, sessionCode, sessionCookiePair, startGateway, TOKEN,
} from './helpers.mjs';

const OTHER_TOKEN = 'f'.repeat(64);
const DAY = 24 * 3600;

// A session made here from the documented format, not by the gateway's
// code: a gateway that signed anything else would not accept these.
function forgedSession(token, issuedSeconds, nonce = crypto.randomBytes(18).toString('base64url')) {
  const body = `v1.${issuedSeconds}.${nonce}`;
  const mac = crypto.createHmac('sha256', token).update(`kestrune-session\0${body}`).digest('base64url');
  return `${body}.${mac}`;
}

const nowSeconds = () => Math.floor(Date.now() / 1000);

// Everything but the first character kept: the same length, another value.
const flipFirst = (text) => `${text[0] === 'A' ? 'B' : 'A'}${text.slice(1)}`;

function get(gateway, target, headers = {}, method = 'GET') {
  return fetch(gateway.url(target), { method, headers, redirect: 'manual' });
}

// A request with exactly these headers: fetch puts a Sec-Fetch-Mode of its
// own on every request.
function rawGet(gateway, target, headers) {
  return new Promise((resolve, reject) => {
    const request = http.get({ host: '127.0.0.1', port: gateway.port, path: target, headers }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, text: Buffer.concat(chunks).toString('utf8') }));
    });
    request.setTimeout(5000, () => request.destroy(new Error('no answer within 5 s')));
    request.on('error', reject);
  });
}

function mint(gateway, headers) {
  return fetch(gateway.url('/api/session-code'), { method: 'POST', headers });
}

test('a session is good while its signature holds and it is not too old', () => {
  const now = Date.UTC(2030, 0, 1);
  const issued = Math.floor(now / 1000);
  const good = forgedSession(TOKEN, issued);
  const [version, time, nonce, mac] = good.split('.');
  const cases = [
    // [what, value, accepted]
    ['made by the gateway', newSession(TOKEN, now), true],
    ['made from the format', good, true],
    ['a day old', forgedSession(TOKEN, issued - DAY), true],
    ['a moment short of the limit', forgedSession(TOKEN, issued - SESSION_LIFE_SECONDS + 1), true],
    ['as old as the limit', forgedSession(TOKEN, issued - SESSION_LIFE_SECONDS), false],
    ['31 days old', forgedSession(TOKEN, issued - 31 * DAY), false],
    ['issued by a clock a little ahead', forgedSession(TOKEN, issued + 30), true],
    ['issued two minutes in the future', forgedSession(TOKEN, issued + 120), false],
    ['signed with another token', forgedSession(OTHER_TOKEN, issued), false],
    ['the token itself', TOKEN, false],
    ['another signature', [version, time, nonce, flipFirst(mac)].join('.'), false],
    ['another nonce under the signature', [version, time, flipFirst(nonce), mac].join('.'), false],
    ['an earlier time under the signature', [version, String(issued - 1), nonce, mac].join('.'), false],
    ['another version', ['v2', time, nonce, mac].join('.'), false],
    ['no signature', [version, time, nonce].join('.'), false],
    ['a signature cut short', [version, time, nonce, mac.slice(0, -1)].join('.'), false],
    ['empty', '', false],
    ['missing', undefined, false],
  ];
  for (const [what, value, accepted] of cases) assert.equal(validSession(value, TOKEN, now), accepted, what);
  assert.equal(validSession(good, '', now), false, 'no token, no session');
  assert.doesNotMatch(newSession(TOKEN, now), new RegExp(TOKEN));
  assert.notEqual(newSession(TOKEN, now), newSession(TOKEN, now), 'each session has a nonce of its own');
});

test('a code is good once, for its life, and only the newest few wait', () => {
  let now = 0;
  const codes = new SessionCodes({ lifeSeconds: 60, max: 3, now: () => now });
  assert.equal(codes.lifeSeconds, 60);
  const first = codes.mint();
  assert.match(first, /^[A-Za-z0-9_-]{43,}$/, '32 random bytes, base64url');
  assert.equal(Buffer.from(first, 'base64url').length, 32);
  const steps = [
    // [what, seconds passed before, act (a code or 'mint'), spent]
    ['spent at once', 0, first, true],
    ['spent again', 0, first, false],
    ['unknown', 0, 'x'.repeat(43), false],
    ['empty', 0, '', false],
  ];
  for (const [what, passed, code, spent] of steps) {
    now += passed * 1000;
    assert.equal(codes.spend(code), spent, what);
  }

  const late = codes.mint();
  now += 59.9 * 1000;
  const inTime = codes.mint();
  now += 0.2 * 1000;
  assert.equal(codes.spend(late), false, 'a code a moment past its minute');
  assert.equal(codes.spend(inTime), true, 'a code within its minute');

  // More than may wait: the oldest gives way, in the order they were made.
  const made = [codes.mint(), codes.mint(), codes.mint(), codes.mint()];
  assert.deepEqual(made.map((code) => codes.spend(code)), [false, true, true, true]);
});

test('the log masks a credential wherever a line might carry one', () => {
  const session = forgedSession(TOKEN, 1700000000);
  const cases = [
    // [line, secret that must go, text that must stay]
    ['GET /?code=abcDEF_123-x&lang=de', 'abcDEF_123-x', 'lang=de'],
    [`GET /index.html?lang=de&token=${TOKEN}`, TOKEN, 'lang=de'],
    [`error: cannot fetch http://127.0.0.1:1/?CODE=${TOKEN}#top`, TOKEN, '#top'],
    [`cookie kestrune_session_18789=${session}; other=1`, session, 'other=1'],
    [`cookie kestrune_token_18789=${TOKEN}`, TOKEN, 'kestrune_token_18789='],
    [`a session alone: ${session}.`, session, 'a session alone'],
    [`Authorization: Bearer ${TOKEN}`, TOKEN, 'Bearer ***'],
    ['GET /api/chat 200 3.1ms model=openai/gpt-test stream', null, 'GET /api/chat 200 3.1ms model=openai/gpt-test stream'],
  ];
  for (const [line, secret, kept] of cases) {
    const masked = maskSecrets(line);
    if (secret) assert.ok(!masked.includes(secret), `${line} -> ${masked}`);
    assert.ok(masked.includes(kept), `${line} -> ${masked}`);
  }
});

test('the chat window\'s code opens the chat once and leaves a session', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/echo');
  const minted = await mint(gateway, { Authorization: `Bearer ${TOKEN}` });
  assert.equal(minted.status, 201);
  assert.equal(minted.headers.get('cache-control'), 'no-store');
  const body = await minted.json();
  assert.deepEqual(Object.keys(body).sort(), ['code', 'expiresInSeconds']);
  assert.equal(body.expiresInSeconds, 60);
  assert.equal(Buffer.from(body.code, 'base64url').length, 32);

  const opened = await get(gateway, `/?code=${body.code}`);
  assert.equal(opened.status, 303);
  assert.equal(opened.headers.get('location'), '/');
  assert.equal(opened.headers.get('cache-control'), 'no-store');
  const cookie = opened.headers.get('set-cookie');
  const [pair, ...attributes] = cookie.split('; ');
  assert.deepEqual(attributes, ['Path=/', 'HttpOnly', 'SameSite=Strict']);
  const [name, value] = pair.split('=');
  assert.equal(name, `kestrune_session_${gateway.port}`);
  assert.match(value, /^v1\.\d+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]{43}$/);
  assert.ok(!cookie.includes(TOKEN) && !cookie.includes(body.code), 'the cookie holds neither the token nor the code');
  assert.ok(Math.abs(Number(value.split('.')[1]) - nowSeconds()) <= 5, 'issued now');

  // The session opens the page, its scripts and the API, and makes no
  // session of its own.
  for (const [method, target, status] of [
    ['GET', '/', 200], ['GET', '/index.html', 200], ['GET', '/assets/chat.js', 200],
    ['GET', '/api/info', 200], ['GET', '/api/conversations', 200], ['DELETE', '/api/conversations/never-written', 404],
  ]) {
    const response = await get(gateway, target, { Cookie: pair }, method);
    assert.equal(response.status, status, `${method} ${target}`);
    assert.equal(response.headers.get('set-cookie'), null, `${method} ${target}`);
    await response.arrayBuffer();
  }
  const turn = await fetch(gateway.url('/api/chat'), {
    method: 'POST', headers: { Cookie: pair, 'Content-Type': 'application/json' },
    body: JSON.stringify({ messages: [{ role: 'user', content: 'hi' }] }),
  });
  assert.equal(turn.status, 200);
  assert.match((await turn.json()).message.content, /hi/);

  // The code is spent: without a session it gets the page that says where
  // the chat is opened; with one the page is served and the code still
  // does not make another session.
  const again = await get(gateway, `/?code=${body.code}`);
  assert.equal(again.status, 401);
  const page = await again.text();
  assert.match(page, /chat window \(Parlette\)/);
  assert.match(page, /open in browser/);
  assert.doesNotMatch(page, /token=|http-equiv/);
  const withSession = await get(gateway, `/?code=${body.code}`, { Cookie: pair });
  assert.equal(withSession.status, 200);
  assert.equal(withSession.headers.get('set-cookie'), null);
  await withSession.arrayBuffer();

  // Another page path keeps the rest of its query; a status check or a
  // HEAD spends no code.
  const code = await sessionCode(gateway);
  for (const [method, target] of [['HEAD', `/?code=${code}`], ['HEAD', `/index.html?code=${code}`]]) {
    const response = await get(gateway, target, {}, method);
    assert.notEqual(response.status, 303, `${method} ${target}`);
    await response.arrayBuffer();
  }
  const kept = await get(gateway, `/index.html?lang=de&code=${code}&view=list`);
  assert.equal(kept.status, 303);
  assert.equal(kept.headers.get('location'), '/index.html?lang=de&view=list');
  // Codes are for pages only.
  const apiCode = await get(gateway, `/api/info?code=${await sessionCode(gateway)}`);
  assert.equal(apiCode.status, 401);
  await apiCode.arrayBuffer();
});

test('only the token itself, as a bearer header, mints a code', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/gpt-test');
  const pair = await sessionCookiePair(gateway);
  const cases = [
    // [what, headers, target, status]
    ['no credentials', {}, '/api/session-code', 401],
    ['a wrong bearer', { Authorization: `Bearer ${OTHER_TOKEN}` }, '/api/session-code', 401],
    ['the token as a cookie of old', { Cookie: `kestrune_token_${gateway.port}=${TOKEN}` }, '/api/session-code', 401],
    ['a session cookie', { Cookie: pair }, '/api/session-code', 401],
    ['the token in the query', {}, `/api/session-code?token=${TOKEN}`, 401],
    ['a code in the query', {}, `/api/session-code?code=${await sessionCode(gateway)}`, 401],
    ['a session and the bearer', { Cookie: pair, Authorization: `Bearer ${TOKEN}` }, '/api/session-code', 201],
    ['the bearer', { Authorization: `Bearer ${TOKEN}` }, '/api/session-code', 201],
  ];
  for (const [what, headers, target, status] of cases) {
    const response = await fetch(gateway.url(target), { method: 'POST', headers });
    assert.equal(response.status, status, what);
    const body = await response.json();
    if (status === 401) assert.deepEqual(body, { error: 'the access token is missing or wrong', code: 'ERR_UNAUTHORIZED' }, what);
  }
  const asked = await get(gateway, '/api/session-code', { Authorization: `Bearer ${TOKEN}` });
  assert.equal(asked.status, 405);
  assert.equal(asked.headers.get('allow'), 'POST');
  await asked.arrayBuffer();

  // The oldest of too many codes gives way.
  const codes = [];
  for (let i = 0; i <= MAX_CODES; i += 1) codes.push(await sessionCode(gateway));
  for (const [what, code, status] of [['the oldest', codes[0], 401], ['the next', codes[1], 303], ['the newest', codes.at(-1), 303]]) {
    const response = await get(gateway, `/?code=${code}`);
    assert.equal(response.status, status, what);
    await response.arrayBuffer();
  }
});

test('a code left too long is refused', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/gpt-test', {
    configure: (config) => { config.gateway.auth.codeSeconds = 0.3; },
  });
  const minted = await mint(gateway, { Authorization: `Bearer ${TOKEN}` });
  const { code, expiresInSeconds } = await minted.json();
  assert.equal(expiresInSeconds, 0.3);
  const fresh = await sessionCode(gateway);
  const inTime = await get(gateway, `/?code=${fresh}`);
  assert.equal(inTime.status, 303);
  await new Promise((resolve) => setTimeout(resolve, 500));
  const late = await get(gateway, `/?code=${code}`);
  assert.equal(late.status, 401);
  assert.equal(late.headers.get('set-cookie'), null);
  await late.arrayBuffer();
});

test('the token in the address and the token cookie of old open nothing', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/gpt-test');
  const old = `kestrune_token_${gateway.port}`;
  const expiry = `${old}=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict`;
  const cases = [
    // [what, method, target, headers, status]
    ['the page with the token in its query', 'GET', `/?token=${TOKEN}`, {}, 401],
    ['the page of another path with the token', 'GET', `/index.html?token=${TOKEN}`, {}, 401],
    ['an asset with the token', 'GET', `/assets/chat.js?token=${TOKEN}`, {}, 401],
    ['the API with the token', 'GET', `/api/info?token=${TOKEN}`, {}, 401],
    ['the page with the old cookie', 'GET', '/', { Cookie: `${old}=${TOKEN}` }, 401],
    ['the API with the old cookie', 'GET', '/api/info', { Cookie: `other=1; ${old}=${TOKEN}` }, 401],
    ['the token as the session cookie', 'GET', '/api/info', { Cookie: `kestrune_session_${gateway.port}=${TOKEN}` }, 401],
  ];
  for (const [what, method, target, headers, status] of cases) {
    const response = await get(gateway, target, headers, method);
    assert.equal(response.status, status, what);
    assert.equal(response.headers.get('set-cookie'), headers.Cookie?.includes(old) ? expiry : null, what);
    await response.arrayBuffer();
  }

  // The old cookie is expired whatever the answer: beside a session of its
  // own, an open request, and a code just traded.
  const pair = await sessionCookiePair(gateway);
  const withSession = await get(gateway, '/api/info', { Cookie: `${old}=${TOKEN}; ${pair}` });
  assert.equal(withSession.status, 200);
  assert.equal(withSession.headers.get('set-cookie'), expiry);
  await withSession.arrayBuffer();
  const open = await get(gateway, '/health', { Cookie: `${old}=${TOKEN}` });
  assert.equal(open.status, 200);
  assert.equal(open.headers.get('set-cookie'), expiry);
  await open.arrayBuffer();
  const traded = await fetch(await chatAddress(gateway), { headers: { Cookie: `${old}=${TOKEN}` }, redirect: 'manual' });
  assert.equal(traded.status, 303);
  const cookies = traded.headers.getSetCookie();
  assert.equal(cookies.length, 2, cookies.join(' | '));
  assert.ok(cookies.includes(expiry), cookies.join(' | '));
  assert.ok(cookies.some((cookie) => cookie.startsWith(`kestrune_session_${gateway.port}=v1.`)), cookies.join(' | '));
  await traded.arrayBuffer();
});

test('a session cookie that was not signed by this token, was changed or is too old is refused', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/gpt-test');
  const name = `kestrune_session_${gateway.port}`;
  const [, value] = (await sessionCookiePair(gateway)).split('=');
  const [version, issued, nonce, mac] = value.split('.');
  const now = nowSeconds();
  const cases = [
    // [what, value, status]
    ['the gateway\'s own', value, 200],
    ['made from the format now', forgedSession(TOKEN, now), 200],
    ['29 days old', forgedSession(TOKEN, now - 29 * DAY), 200],
    ['signed with another token', forgedSession(OTHER_TOKEN, now), 401],
    ['another signature', [version, issued, nonce, flipFirst(mac)].join('.'), 401],
    ['another nonce', [version, issued, flipFirst(nonce), mac].join('.'), 401],
    ['made younger', [version, String(Number(issued) + 1), nonce, mac].join('.'), 401],
    ['31 days old', forgedSession(TOKEN, now - 31 * DAY), 401],
    ['issued an hour from now', forgedSession(TOKEN, now + 3600), 401],
    ['under another port\'s name', null, 401],
  ];
  for (const [what, session, status] of cases) {
    const cookie = session === null ? `kestrune_session_1=${value}` : `${name}=${session}`;
    for (const target of ['/', '/api/info']) {
      const response = await get(gateway, target, { Cookie: cookie });
      assert.equal(response.status, status, `${what}: ${target}`);
      await response.arrayBuffer();
    }
  }
});

test('a session outlives a restart of the gateway and ends with a new token', async (t) => {
  const { gateway, folder } = await gatewayWith(t, 'openai/gpt-test');
  const pair = await sessionCookiePair(gateway);
  const code = await sessionCode(gateway);
  const status = async (server, target, headers) => {
    const response = await get(server, target, headers);
    await response.arrayBuffer();
    return response.status;
  };
  assert.equal(await status(gateway, '/api/info', { Cookie: pair }), 200);

  await gateway.stop();
  const again = await startGateway(t, gatewayEnv(folder));
  assert.equal(again.port, gateway.port);
  assert.equal(await status(again, '/api/info', { Cookie: pair }), 200, 'the session after a restart');
  assert.equal(await status(again, '/', { Cookie: pair }), 200, 'the page after a restart');
  // Codes are held in memory only.
  assert.equal(await status(again, `/?code=${code}`), 401, 'a code minted before the restart');

  await again.stop();
  const renewed = await startGateway(t, gatewayEnv(folder, { KESTRUNE_WEBUI_TOKEN: OTHER_TOKEN }));
  assert.equal(await status(renewed, '/api/info', { Cookie: pair }), 401, 'the session under a new token');
  assert.equal(await status(renewed, '/api/info', { Authorization: `Bearer ${OTHER_TOKEN}` }), 200);
});

// The page of "open in browser" is a file that forwards to the chat's
// address: the browser does not send a SameSite=Strict cookie on that
// navigation, so the page asks once more from its own origin.
test('a page refused to a navigation from another site asks again once, from its own origin', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/gpt-test');
  const navigation = { 'Sec-Fetch-Mode': 'navigate', 'Sec-Fetch-Dest': 'document' };
  const cases = [
    // [what, target, headers, asks again]
    ['a navigation from another site', '/', { ...navigation, 'Sec-Fetch-Site': 'cross-site' }, true],
    ['the same at the other page path', '/index.html', { ...navigation, 'Sec-Fetch-Site': 'cross-site' }, true],
    ['the page asking again', '/', { ...navigation, 'Sec-Fetch-Site': 'same-origin' }, false],
    ['an address typed in', '/', { ...navigation, 'Sec-Fetch-Site': 'none' }, false],
    ['a browser that says nothing', '/', {}, false],
    ['a script of another site', '/', { 'Sec-Fetch-Mode': 'no-cors', 'Sec-Fetch-Site': 'cross-site' }, false],
  ];
  for (const [what, target, headers, asksAgain] of cases) {
    const response = await rawGet(gateway, target, headers);
    assert.equal(response.status, 401, what);
    assert.equal(/<meta http-equiv="refresh" content="0">/.test(response.text), asksAgain, what);
  }
  const api = await rawGet(gateway, '/api/info', { ...navigation, 'Sec-Fetch-Site': 'cross-site' });
  assert.equal(api.status, 401);
  assert.match(api.headers['content-type'], /application\/json/);
});

test('a day of use through codes leaves no token, code or session in the log', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/echo');
  const secrets = [TOKEN];
  const pairs = [];
  for (let i = 0; i < 4; i += 1) {
    const code = await sessionCode(gateway);
    secrets.push(code);
    const response = await get(gateway, `/?code=${code}&lang=de`);
    assert.equal(response.status, 303);
    const pair = response.headers.get('set-cookie').split(';')[0];
    pairs.push(pair);
    secrets.push(pair.split('=')[1]);
    // Spent codes, shown again and on other paths.
    for (const target of [`/?code=${code}`, `/index.html?code=${code}`, `/api/info?code=${code}`, `/nowhere?code=${code}`]) {
      await (await get(gateway, target)).arrayBuffer();
    }
    for (const target of ['/', '/assets/chat.js', '/api/info', '/api/conversations']) {
      await (await get(gateway, target, { Cookie: pair })).arrayBuffer();
    }
    await (await chat(gateway, `question ${i}`)).arrayBuffer();
  }
  const unspent = await sessionCode(gateway);
  secrets.push(unspent);
  for (const [target, headers] of [
    [`/?token=${TOKEN}`, {}],
    [`/?code=${unspent}`, { Origin: 'http://evil.example' }],
    [`/api/info?token=${TOKEN}&code=${unspent}`, {}],
    ['/', { Cookie: `kestrune_token_${gateway.port}=${TOKEN}` }],
    ['/api/info', { Authorization: `Bearer ${TOKEN}` }],
  ]) {
    await (await get(gateway, target, headers)).arrayBuffer();
  }
  // The last line is written when its answer closes.
  await (await get(gateway, '/nowhere-last')).arrayBuffer();
  await gateway.waitFor(/GET \/nowhere-last 401/, 5000);

  assert.match(gateway.output, /POST \/api\/session-code 201/);
  assert.match(gateway.output, /GET \/ 303/);
  for (const secret of secrets) assert.ok(!gateway.output.includes(secret), `the log shows ${secret}`);
  assert.doesNotMatch(gateway.output, /code=|token=|kestrune_session_/);
});
