// The feedback desk is public: what a client may make it do is bounded in
// number, size, kind and time, and the log says what really happened.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import test from 'node:test';

import { eventually, serve, tempFolder, testConfig, writeFile } from './helpers.js';

// A product site with the feedback limits and timeouts given.
async function desk(t, { feedbackLimits, ...top } = {}) {
  const data = tempFolder(t);
  const config = testConfig(data, { ...top, productSite: { port: 0, feedbackLimits } });
  const { ports, lines } = await serve(t, config, ['site']);
  return { port: ports.site, lines, folder: path.join(data, 'feedback') };
}

// One JSON post from `localAddress` (any 127/8 address reaches the loopback
// listener); resolves with {status, headers, body}.
function post(port, value, localAddress = '127.0.0.1') {
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: '127.0.0.1', port, localAddress, method: 'POST', path: '/feedback',
      headers: { 'Content-Type': 'application/json' }, agent: false,
    }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(JSON.stringify(value));
  });
}

// Writes `data` on a bare connection and waits at most `waitMs` for the
// server to close it (or, with `hangUpAfterMs`, closes it first). Resolves
// with what came back, whether the server closed, and after how long.
function exchange(port, data, { waitMs = 4000, hangUpAfterMs } = {}) {
  return new Promise((resolve) => {
    const started = performance.now();
    const socket = net.connect(port, '127.0.0.1', () => socket.write(data));
    let text = '';
    let hungUp = false;
    const timer = setTimeout(() => socket.destroy(), waitMs);
    const hangUp = hangUpAfterMs === undefined ? null : setTimeout(() => {
      hungUp = true;
      socket.destroy();
    }, hangUpAfterMs);
    socket.on('data', (chunk) => { text += chunk; });
    socket.on('error', () => {});
    socket.on('close', () => {
      clearTimeout(timer);
      clearTimeout(hangUp);
      const elapsed = performance.now() - started;
      const status = Number(/^HTTP\/1\.1 (\d{3})/.exec(text)?.[1] ?? 0);
      resolve({ text, status, closedByServer: !hungUp && elapsed < waitMs, elapsed });
    });
  });
}

function folderUsage(folder) {
  const names = fs.existsSync(folder) ? fs.readdirSync(folder) : [];
  return { messages: names.length, bytes: names.reduce((n, name) => n + fs.statSync(path.join(folder, name)).size, 0) };
}

test('feedback: a flood from one address is held to its pace, and the folder to its quota', async (t) => {
  const text = 'The setup stops at the last step. '.repeat(18);
  const cases = [
    // The allowance is per address: another one may still post.
    { name: 'per address', limits: { perAddressPerMinute: 3 }, stored: 3, elsewhere: 201 },
    // The quota is for everyone, and counts what the folder held before.
    { name: 'messages', limits: { perAddressPerMinute: 100, maxMessages: 4 }, before: 1, stored: 3, elsewhere: 429 },
    { name: 'bytes', limits: { perAddressPerMinute: 100, maxBytes: 2000 }, stored: 2, elsewhere: 429 },
  ];
  for (const c of cases) {
    const { port, folder, lines } = await desk(t, { feedbackLimits: c.limits });
    for (let i = 0; i < (c.before ?? 0); i++) writeFile(path.join(folder, `earlier-${i}.json`), '{"text": "x"}\n');
    const answers = await Promise.all(Array.from({ length: 12 }, () => post(port, { text })));
    const statuses = answers.map((a) => a.status);
    assert.equal(statuses.filter((s) => s === 201).length, c.stored, `${c.name}: ${statuses}`);
    for (const refused of answers.filter((a) => a.status !== 201)) {
      assert.equal(refused.status, 429, c.name);
      assert.match(refused.headers['retry-after'] ?? '', /^[1-9]\d*$/, c.name);
      const body = JSON.parse(refused.body.toString('utf8'));
      assert.equal(body.result, 0, c.name);
      assert.equal(typeof body.error, 'string', c.name);
    }
    assert.equal((await post(port, { text }, '127.0.0.2')).status, c.elsewhere, c.name);
    const usage = folderUsage(folder);
    const kept = (c.before ?? 0) + c.stored + (c.elsewhere === 201 ? 1 : 0);
    assert.equal(usage.messages, kept, c.name);
    if (c.limits.maxBytes) assert.ok(usage.bytes <= c.limits.maxBytes, `${c.name}: ${usage.bytes} bytes`);
    const note = c.name === 'per address' ? 'rate-limited' : 'folder-full';
    assert.ok(lines.some((l) => l.endsWith(`POST /feedback 429 ${note}`)), `${c.name}\n${lines.join('\n')}`);
  }
});

test('feedback: only JSON is taken, and an oversized body is refused before it is read', async (t) => {
  const { port, folder } = await desk(t, { feedbackLimits: { perAddressPerMinute: 100 } });
  const body = '{"text": "hello"}';
  const head = (type, length = Buffer.byteLength(body)) => 'POST /feedback HTTP/1.1\r\nHost: site\r\n' +
    'Connection: close\r\n' + (type ? `Content-Type: ${type}\r\n` : '') + `Content-Length: ${length}\r\n\r\n`;
  const cases = [
    { type: 'text/plain', status: 415 },
    { type: 'application/x-www-form-urlencoded', status: 415 },
    { type: 'multipart/form-data; boundary=x', status: 415 },
    { type: null, status: 415 },
    { type: 'application/json; charset=utf-16', status: 415 },
    // Ten megabytes announced, a few bytes sent: the answer cannot wait for the rest.
    { type: 'application/json', length: 10 * 1024 * 1024, status: 413 },
    { type: 'Application/JSON; charset=UTF-8', status: 201 },
  ];
  for (const c of cases) {
    const answer = await exchange(port, head(c.type, c.length) + body, { waitMs: 3000 });
    const name = `${c.type} ${c.length ?? ''}`;
    assert.equal(answer.status, c.status, `${name}: ${answer.text}`);
    assert.ok(answer.closedByServer, name);
    if (c.status !== 201) assert.match(answer.text, /\r\nConnection: close\r\n/i, name);
  }
  assert.equal(folderUsage(folder).messages, 1);
});

test('feedback: stalled clients are cut off in time, and the log says how each request ended', async (t) => {
  const { port, lines } = await desk(t, {
    headersTimeoutMs: 500,
    requestTimeoutMs: 1000,
    feedbackLimits: { perAddressPerMinute: 1000, bodyTimeoutMs: 500 },
  });
  const stalledBody = (requestPath) => `POST ${requestPath} HTTP/1.1\r\nHost: site\r\n` +
    'Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{"te';
  const cases = [
    { name: 'headers never end', data: 'POST /feedback HTTP/1.1\r\nHost: site\r\nContent-Ty', status: 408 },
    {
      name: 'feedback body stalls', data: stalledBody('/feedback'), status: 408,
      line: 'POST /feedback 408 body-timeout',
    },
    // Elsewhere the server's request timeout answers for the handler.
    {
      name: 'another body stalls', data: stalledBody('/demo/v1/chat/completions'), status: 408,
      line: 'POST /demo/v1/chat/completions 408 timed-out',
    },
    {
      name: 'client hangs up', data: stalledBody('/feedback?gone'), hangUpAfterMs: 100,
      line: 'POST /feedback 0 aborted',
    },
  ];
  const many = Array.from({ length: 100 }, () => ({ name: 'one of many', data: stalledBody('/feedback'), status: 408 }));
  const answers = await Promise.all([...cases, ...many].map((c) => exchange(port, c.data, c)));
  [...cases, ...many].forEach((c, i) => {
    if (c.hangUpAfterMs !== undefined) return;
    assert.ok(answers[i].closedByServer, `${c.name} is still open`);
    assert.ok(answers[i].elapsed < 3000, `${c.name} was closed after ${answers[i].elapsed} ms`);
    assert.equal(answers[i].status, c.status, `${c.name}: ${answers[i].text}`);
  });
  for (const c of cases.filter((k) => k.line)) {
    assert.ok(await eventually(() => lines.some((l) => l.endsWith(c.line))), `${c.name}\n${lines.join('\n')}`);
  }
  // Not one of them was answered, or logged, as a success.
  assert.ok(lines.every((l) => !/ 20\d( |$)/.test(l)), lines.join('\n'));
});
