import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { request, serve, tempFolder, testConfig } from './helpers.js';

async function site(t, extra = {}) {
  const { url, lines } = await serve(t, testConfig(tempFolder(t), extra), ['site']);
  return { get: (p, headers = {}) => request(url('site', p), { headers }), url, lines };
}

test('product site: the pages the programs open, in the language asked for', async (t) => {
  const { get } = await site(t);
  const cases = [
    { path: '/', lang: 'en', has: 'Your own AI agent' },
    { path: '/index.html?lc=de_DE', lang: 'de', has: 'Ihr eigener KI-Agent' },
    { path: '/chat', lang: 'en', has: 'Export log' },
    { path: '/chat?lc=fr_FR', lang: 'fr', has: 'Assistance' },
    { path: '/tos.html', lang: 'en', has: 'Terms of service' },
    { path: '/tos.html?lc=ja_JP', lang: 'ja', has: '利用規約' },
    { path: '/tutorials?lc=es_ES&p=1', lang: 'es', has: 'Elegir un proveedor e implementar' },
    { path: '/tutorials?lc=zh_CN&p=-1', lang: 'zh', has: '简短的分步指南' },
    { path: '/tutorials?lc=de_DE&p=3', lang: 'de', has: 'Chat with your agent' },
    { path: '/tutorials?lc=1041&p=1', lang: 'ja', has: 'プロバイダーを選んでデプロイする' },
    { path: '/tutorials?lc=ko_KR&p=2', lang: 'en', has: 'Pick an agent' },
    { path: '/tutorials?p=99', lang: 'en', has: 'Short guides' },
  ];
  for (const c of cases) {
    const page = await get(c.path);
    assert.equal(page.status, 200, c.path);
    assert.match(page.headers['content-type'], /^text\/html; charset=utf-8/, c.path);
    const html = page.body.toString('utf8');
    assert.match(html, new RegExp(`<html lang="${c.lang}">`), c.path);
    assert.ok(html.includes(c.has), `${c.path} shows "${c.has}"`);
    assert.equal(page.headers['content-language'], c.lang, c.path);
  }
});

test('product site: without "lc" the browser\'s languages decide, English last', async (t) => {
  const { get } = await site(t);
  const cases = [
    ['de-CH,de;q=0.9,en;q=0.8', 'de'],
    ['ko-KR, ja;q=0.5', 'ja'],
    ['en;q=0.2, fr;q=0.9', 'fr'],
    ['pt-BR', 'en'],
    ['', 'en'],
  ];
  for (const [header, lang] of cases) {
    const page = await get('/', { 'accept-language': header });
    assert.equal(page.headers['content-language'], lang, header);
  }
  // An address that names its language wins over the browser.
  assert.equal((await get('/?lc=fr_FR', { 'accept-language': 'de' })).headers['content-language'], 'fr');
});

test('product site: unknown pages are 404, and input is never echoed into a page', async (t) => {
  const { get } = await site(t);
  const missing = await get('/nothing-here?lc=de');
  assert.equal(missing.status, 404);
  assert.match(missing.body.toString(), /Diese Seite gibt es nicht/);
  const probe = '"><script>alert(1)</script>';
  const page = await get(`/tutorials?lc=${encodeURIComponent(probe)}&p=${encodeURIComponent(probe)}`);
  assert.equal(page.status, 200);
  assert.ok(!page.body.toString().includes('<script>'));
  assert.match(page.headers['content-security-policy'], /default-src 'none'/);
});

function chat(url, body) {
  return request(url('site', '/demo/v1/chat/completions'), {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: 'Bearer sk-user-typed-key' },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
}

// The text of a Server-Sent Events answer, and whether it ended properly.
function streamed(body) {
  const events = body.toString('utf8').split('\n\n').filter((e) => e.startsWith('data: '));
  const done = events.at(-1) === 'data: [DONE]';
  const text = events.slice(0, -1).map((e) => JSON.parse(e.slice(6)))
    .map((chunk) => chunk.choices[0]?.delta?.content ?? '').join('');
  return { text, done };
}

test('demo provider: echoes the user and names the agent, streamed or whole', async (t) => {
  const { url, lines } = await site(t);
  const messages = [
    { role: 'system', content: '\n## Quill, a patient writing coach\nBe brief.' },
    { role: 'user', content: 'first question' },
    { role: 'assistant', content: 'an answer' },
    { role: 'user', content: [{ type: 'text', text: 'Help me with ' }, { type: 'text', text: 'a haiku' }] },
  ];
  const whole = await chat(url, { model: 'demo-echo', messages });
  assert.equal(whole.status, 200);
  const answer = JSON.parse(whole.body.toString());
  const text = answer.choices[0].message.content;
  assert.equal(answer.object, 'chat.completion');
  assert.equal(answer.choices[0].finish_reason, 'stop');
  assert.match(text, /^demo-echo heard you say: Help me with a haiku/);
  assert.match(text, /\n\nAgent: Quill, a patient writing coach\n/);

  const stream = await chat(url, { model: 'demo-echo', messages, stream: true });
  assert.equal(stream.status, 200);
  assert.match(stream.headers['content-type'], /^text\/event-stream/);
  assert.deepEqual(streamed(stream.body), { text, done: true });

  const models = JSON.parse((await request(url('site', '/demo/v1/models'))).body.toString());
  assert.deepEqual(models.data.map((m) => m.id), ['demo-echo']);
  // The key the user typed is accepted and never logged.
  assert.ok(lines.every((l) => !l.includes('sk-user-typed-key')));
});

test('demo provider: refusals in the shape OpenAI clients expect', async (t) => {
  const { url } = await site(t);
  const cases = [
    { name: 'unknown model', body: { model: 'gpt-5', messages: [] }, status: 404, code: 'model_not_found' },
    { name: 'not JSON', body: '{"model":', status: 400 },
    { name: 'too large', body: JSON.stringify({ model: 'demo-echo', pad: 'x'.repeat(2 * 1024 * 1024) }), status: 413 },
  ];
  for (const c of cases) {
    const answer = await chat(url, c.body);
    assert.equal(answer.status, c.status, c.name);
    const { error } = JSON.parse(answer.body.toString());
    assert.equal(error.type, 'invalid_request_error', c.name);
    if (c.code) assert.equal(error.code, c.code, c.name);
  }
  assert.equal((await request(url('site', '/demo/v1/chat/completions'))).status, 405);
});

test('demo provider: off when the configuration says so', async (t) => {
  const { url } = await site(t, { productSite: { port: 0, demoProvider: false } });
  assert.equal((await chat(url, { model: 'demo-echo', messages: [] })).status, 405);
  assert.equal((await request(url('site', '/demo/v1/models'))).status, 404);
});

test('product site: feedback is stored whole, one owner-only file per message', async (t) => {
  const data = tempFolder(t);
  const config = testConfig(data, { productSite: { port: 0, feedbackLimits: { perAddressPerMinute: 100 } } });
  const { url, lines } = await serve(t, config, ['site']);
  const post = (body, headers = { 'Content-Type': 'application/json' }) =>
    request(url('site', '/feedback'), { method: 'POST', headers, body });
  const folder = path.join(data, 'feedback');

  const text = 'The chat window stays white — Ünïcode & <b>tags</b>\nsecond line';
  const sent = await post(JSON.stringify({ text, contact: 'me@example.org', product: 'Corvane', version: '1.0.5.0', language: 'en_GB' }));
  assert.equal(sent.status, 201);
  const { result, id } = JSON.parse(sent.body.toString('utf8'));
  assert.equal(result, 1);
  const files = fs.readdirSync(folder);
  assert.deepEqual(files, [`${id}.json`]);
  const stored = JSON.parse(fs.readFileSync(path.join(folder, files[0]), 'utf8'));
  assert.equal(stored.text, text);
  assert.equal(stored.contact, 'me@example.org');
  assert.equal(stored.version, '1.0.5.0');
  assert.equal(fs.statSync(path.join(folder, files[0])).mode & 0o777, 0o600);

  const refused = [
    { body: '{"text": "   "}', status: 400 },
    { body: '{"contact": "me"}', status: 400 },
    { body: 'not json', status: 400 },
    { body: '["text"]', status: 400 },
    { body: JSON.stringify({ text: 'x', contact: 'c'.repeat(201) }), status: 400 },
    { body: JSON.stringify({ text: 'x'.repeat(10001) }), status: 400 },
    { body: JSON.stringify({ text: 'x'.repeat(70000) }), status: 413 },
  ];
  for (const c of refused) {
    const answer = await post(c.body);
    assert.equal(answer.status, c.status, c.body.slice(0, 40));
    assert.equal(JSON.parse(answer.body.toString('utf8')).result, 0);
  }
  assert.equal((await request(url('site', '/feedback'))).status, 405);
  // Nothing refused was kept, and no half-written file is left.
  assert.deepEqual(fs.readdirSync(folder), [`${id}.json`]);
  // The log names the stored message, never its text.
  assert.ok(lines.some((line) => line.includes(`POST /feedback 201 stored ${id}`)), lines.join('\n'));
  assert.ok(!lines.some((line) => line.includes('white')));
});
