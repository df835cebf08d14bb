// Who gets in: only requests naming the gateway's own loopback address (in
// Host, and in Origin when there is one); of those, HEAD / and /health are
// open, everything else needs the session cookie a one-time code left, or
// the token as a bearer header. The codes and sessions themselves are
// tested in session.test.mjs.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import http from 'node:http';
import { test } from 'node:test';
import { sameToken } from '../src/auth.mjs';
import { gatewayWith, sessionCode, sessionCookiePair, TOKEN } from './helpers.mjs';

test('tokens are compared whole', () => {
  const cases = [
    [TOKEN, true],
    [TOKEN.toUpperCase(), false],
    [TOKEN.slice(0, -1), false],
    [`${TOKEN}0`, false],
    ['', false],
    [undefined, false],
  ];
  for (const [given, expected] of cases) assert.equal(sameToken(given, TOKEN), expected, String(given));
  assert.equal(sameToken('', ''), false);
});

test('the access rules of the gateway', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/gpt-test');
  const url = gateway.url;
  const session = await sessionCookiePair(gateway);
  const cases = [
    // [what, method, path, headers, status]
    ['HEAD / is open', 'HEAD', '/', {}, 200],
    ['GET /health is open', 'GET', '/health', {}, 200],
    ['the chat page without token', 'GET', '/', {}, 401],
    ['the chat page with a wrong code', 'GET', `/?code=${'0'.repeat(43)}`, {}, 401],
    ['the chat page with the token in its address', 'GET', `/?token=${TOKEN}`, {}, 401],
    ['the chat page with the bearer', 'GET', '/', { Authorization: `Bearer ${TOKEN}` }, 200],
    ['an asset without token', 'GET', '/assets/chat.js', {}, 401],
    ['the API without token', 'GET', '/api/info', {}, 401],
    ['the API with a wrong bearer', 'GET', '/api/info', { Authorization: 'Bearer nope' }, 401],
    ['the API with the bearer', 'GET', '/api/info', { Authorization: `Bearer ${TOKEN}` }, 200],
    ['the chat API without token', 'POST', '/api/chat', { 'Content-Type': 'application/json' }, 401],
    ['HEAD of another path needs the token', 'HEAD', '/api/info', {}, 401],
    ['a path that looks like an address is still a path', 'HEAD', '//127.0.0.1/', {}, 401],
    ['a wrong session cookie', 'GET', '/', { Cookie: `kestrune_session_${gateway.port}=wrong` }, 401],
    ['the session cookie under another gateway\'s port', 'GET', '/', { Cookie: session.replace(/^kestrune_session_\d+/, 'kestrune_session_1') }, 401],
    ['the session cookie', 'GET', '/', { Cookie: `other=1; ${session}` }, 200],
  ];
  for (const [what, method, path, headers, status] of cases) {
    const response = await fetch(url(path), { method, headers, body: method === 'POST' ? '{}' : undefined });
    assert.equal(response.status, status, what);
    await response.arrayBuffer();
  }

  const denied = await fetch(url('/'));
  assert.match(denied.headers.get('content-type'), /text\/html/);
  assert.match(await denied.text(), /Open the chat from the chat window/);
  const deniedApi = await fetch(url('/api/info'));
  assert.deepEqual(await deniedApi.json(), { error: 'the access token is missing or wrong', code: 'ERR_UNAUTHORIZED' });

  // The chat window's address leaves a same-site session cookie that opens
  // the rest.
  for (const path of ['/assets/chat.js', '/assets/chat.css', '/assets/vendor/marked.js', '/assets/vendor/purify.js', '/api/info']) {
    const response = await fetch(url(path), { headers: { Cookie: session } });
    assert.equal(response.status, 200, path);
    await response.arrayBuffer();
  }
});

test('the chat page and its scripts come from the gateway itself', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/gpt-test');
  const auth = { Authorization: `Bearer ${TOKEN}` };
  const page = await fetch(gateway.url('/'), { headers: auth });
  const csp = page.headers.get('content-security-policy');
  assert.match(csp, /default-src 'none'/);
  assert.match(csp, /script-src 'self'/);
  assert.match(csp, /connect-src 'self'/);
  const html = await page.text();
  assert.doesNotMatch(html, /(src|href)="(https?:)?\/\//);
  const script = await (await fetch(gateway.url('/assets/chat.js'), { headers: auth })).text();
  assert.doesNotMatch(script, /from '(https?:)?\/\//);
  assert.match(script, /DOMPurify\.sanitize/);
  const vendor = await fetch(gateway.url('/assets/vendor/marked.js'), { headers: auth });
  assert.match(vendor.headers.get('content-type'), /javascript/);
  assert.match(await vendor.text(), /export/);
});

test('the chat request is checked before a provider is asked', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/gpt-test');
  const post = (body, type = 'application/json') => fetch(gateway.url('/api/chat'), {
    method: 'POST', headers: { 'Content-Type': type, Authorization: `Bearer ${TOKEN}` }, body,
  });
  const cases = [
    ['not JSON', 'nope', 400],
    ['no messages', '{}', 400],
    ['empty messages', '{"messages":[]}', 400],
    ['a wrong role', '{"messages":[{"role":"system","content":"x"}]}', 400],
    ['content not text', '{"messages":[{"role":"user","content":5}]}', 400],
    ['last message not the user\'s', '{"messages":[{"role":"user","content":"a"},{"role":"assistant","content":"b"}]}', 400],
    ['stream not a flag', '{"messages":[{"role":"user","content":"a"}],"stream":"yes"}', 400],
    ['too large', JSON.stringify({ messages: [{ role: 'user', content: 'x'.repeat(1100000) }] }), 413],
  ];
  for (const [what, body, status] of cases) {
    const response = await post(body);
    assert.equal(response.status, status, what);
    assert.equal(typeof (await response.json()).error, 'string', what);
  }
  const plain = await post('{"messages":[{"role":"user","content":"a"}]}', 'text/plain');
  assert.equal(plain.status, 415);
  await plain.arrayBuffer();
});

// One request with exactly the given Host and Origin (fetch would set Host
// itself); resolves with the status.
function rawRequest(port, method, path, headers) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port, method, path, headers, setHost: false }, (response) => {
      response.resume();
      response.on('end', () => resolve(response.statusCode));
    });
    request.setTimeout(5000, () => request.destroy(new Error('no answer within 5 s')));
    request.on('error', reject);
    request.end();
  });
}

test('only requests that name the gateway itself get an answer', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/gpt-test');
  const own = `127.0.0.1:${gateway.port}`;
  const bearer = `Bearer ${TOKEN}`;
  const cases = [
    // [what, method, path, headers, status]
    ['the status check by its address', 'HEAD', '/', { Host: own }, 200],
    ['the status check as localhost', 'HEAD', '/', { Host: `localhost:${gateway.port}` }, 200],
    ['the status check as [::1]', 'HEAD', '/', { Host: `[::1]:${gateway.port}` }, 200],
    ['letter case of the name does not matter', 'HEAD', '/', { Host: `LocalHost:${gateway.port}` }, 200],
    ['the chat page from its own origin', 'GET', '/', { Host: own, Origin: `http://${own}`, Authorization: bearer }, 200],
    ['a rebinding site\'s name', 'HEAD', '/', { Host: `evil.example:${gateway.port}` }, 421],
    ['a rebinding site\'s name on /health', 'GET', '/health', { Host: `evil.example:${gateway.port}` }, 421],
    ['a rebinding site\'s name with the token', 'GET', '/', { Host: `evil.example:${gateway.port}`, Authorization: bearer }, 421],
    ['a rebinding site\'s name with a code', 'GET', `/?code=${await sessionCode(gateway)}`, { Host: `evil.example:${gateway.port}` }, 421],
    ['another site handing over a code', 'GET', `/?code=${await sessionCode(gateway)}`, { Host: own, Origin: 'http://evil.example' }, 403],
    ['the loopback name on another port', 'HEAD', '/', { Host: '127.0.0.1:1' }, 421],
    ['the loopback name without the port', 'HEAD', '/', { Host: '127.0.0.1' }, 421],
    ['another loopback address', 'HEAD', '/', { Host: `127.0.0.2:${gateway.port}` }, 421],
    ['no Host at all', 'HEAD', '/', {}, 400],
    ['another site calling the status check', 'HEAD', '/', { Host: own, Origin: 'http://evil.example' }, 403],
    ['another site calling /health', 'GET', '/health', { Host: own, Origin: 'https://evil.example' }, 403],
    ['another site calling the API with the token', 'GET', '/api/info', { Host: own, Origin: 'http://evil.example', Authorization: bearer }, 403],
    ['the own name over another scheme', 'GET', '/api/info', { Host: own, Origin: `https://${own}`, Authorization: bearer }, 403],
    ['an opaque origin', 'GET', '/api/info', { Host: own, Origin: 'null', Authorization: bearer }, 403],
    ['the own name on another port', 'GET', '/api/info', { Host: own, Origin: 'http://127.0.0.1:1', Authorization: bearer }, 403],
    ['a page of the gateway calling its API', 'GET', '/api/info', { Host: own, Origin: `http://localhost:${gateway.port}`, Authorization: bearer }, 200],
  ];
  for (const [what, method, path, headers, status] of cases) {
    assert.equal(await rawRequest(gateway.port, method, path, headers), status, what);
  }
});

test('the programs\' own status check passes', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/gpt-test');
  // The same request as the programs' health check: libcurl's HEAD.
  const curl = spawnSync('curl', ['-sS', '-o', '/dev/null', '-w', '%{http_code}', '-I', '--max-time', '5', gateway.url('/')], { encoding: 'utf8', timeout: 10000 });
  assert.equal(curl.stdout, '200', curl.stderr);
});
