// The service as its starters see it: a child process that says where it
// listens, logs requests, ends with its starter, and fails clearly.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import test from 'node:test';
import { fileURLToPath } from 'node:url';

import { signQuery } from '../lib/config_page.js';
import { kSignSuffix, kCredentials, request, tempFolder, writeFile, kCredentialKey } from './helpers.js';

const kMain = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'main.js');
const kTimeoutMs = 10000;

function configFile(t, sections) {
  const folder = tempFolder(t);
  const file = path.join(folder, 'service.json');
  writeFile(file, JSON.stringify({ dataFolder: '.', ...sections }));
  return file;
}

const kAllRoles = {
  configPage: { port: 0, signSuffix: kSignSuffix, credentialKey: kCredentialKey },
  objectStore: { port: 0, ...kCredentials },
  downloadServer: { port: 0 },
  updateServer: { port: 0 },
  productSite: { port: 0 },
};

// Starts main.js; `lines` fills with its output lines, `exited` resolves
// with {code, stderr}. The child is ended when the test ends.
function start(t, args) {
  const child = spawn(process.execPath, [kMain, ...args], { stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = [];
  let stderr = '';
  let buffered = '';
  child.stdout.on('data', (data) => {
    buffered += data;
    const parts = buffered.split('\n');
    buffered = parts.pop();
    lines.push(...parts);
  });
  child.stderr.on('data', (data) => { stderr += data; });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve({ code, stderr })));
  const timer = setTimeout(() => child.kill('SIGKILL'), kTimeoutMs);
  t.after(() => {
    clearTimeout(timer);
    if (child.exitCode === null) child.kill('SIGKILL');
  });
  const waitFor = async (predicate) => {
    const deadline = performance.now() + kTimeoutMs;
    while (!lines.some(predicate)) {
      if (performance.now() > deadline || child.exitCode !== null) return false;
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    return true;
  };
  return { child, lines, exited, waitFor };
}

test('command line: every configured role listens, then "ready"; stdin closing ends it', async (t) => {
  const service = start(t, ['--config', configFile(t, kAllRoles)]);
  assert.ok(await service.waitFor((l) => l === 'ready'));
  const roles = service.lines.filter((l) => l.startsWith('listening ')).map((l) => l.split(' ')[2]);
  assert.deepEqual(roles, ['config', 'store', 'download', 'update', 'site']);
  service.child.stdin.end();
  assert.equal((await service.exited).code, 0);
});

test('command line: one role on a port of its own, ended by its lifetime', async (t) => {
  const service = start(t, ['--config', configFile(t, kAllRoles), '--role', 'site', '--port', '0',
    '--lifetime', '1', '--watch-stdin', '0']);
  assert.ok(await service.waitFor((l) => l === 'ready'));
  const listening = service.lines.filter((l) => l.startsWith('listening '));
  assert.equal(listening.length, 1);
  assert.match(listening[0], /^listening \d+ site$/);
  assert.equal((await service.exited).code, 0);
});

test('command line: one log line per request, without the query or any header', async (t) => {
  const service = start(t, ['--config', configFile(t, kAllRoles), '--role', 'config']);
  assert.ok(await service.waitFor((l) => l === 'ready'));
  const port = service.lines[0].split(' ')[1];
  const text = 'lc=1033&product_id=1121&version=7';
  const query = `${text}&s=${signQuery(text, Buffer.from(kSignSuffix, 'base64'))}`;
  await request(`http://127.0.0.1:${port}/api/config?${query}`, {
    headers: { authorization: 'Bearer a-secret-token', cookie: 'session=also-secret' },
  });
  await request(`http://127.0.0.1:${port}/elsewhere?password=hunter2`);
  assert.ok(await service.waitFor((l) => l.includes('/elsewhere')));
  const logged = service.lines.filter((l) => / config (GET|HEAD) /.test(l));
  assert.equal(logged.length, 2);
  assert.match(logged[0], /^\S+Z config GET \/api\/config 200 signature-ok$/);
  assert.match(logged[1], /^\S+Z config GET \/elsewhere 404$/);
  const output = service.lines.join('\n');
  for (const secret of ['a-secret-token', 'also-secret', 'hunter2', query.slice(-32), kCredentials.secretKey]) {
    assert.ok(!output.includes(secret), secret);
  }
});

test('command line: a port that is taken ends it with a clear message', async (t) => {
  const blocker = net.createServer();
  await new Promise((resolve) => blocker.listen(0, '127.0.0.1', resolve));
  t.after(() => blocker.close());
  const taken = blocker.address().port;
  const service = start(t, ['--config', configFile(t, { ...kAllRoles, updateServer: { port: taken } })]);
  const { code, stderr } = await service.exited;
  assert.equal(code, 3);
  assert.match(stderr, new RegExp(`update: port ${taken} on 127.0.0.1 is already in use`));
  assert.ok(!service.lines.includes('ready'));
});

test('command line: a faulty configuration or command line ends it with the fault named', async (t) => {
  const cases = [
    { name: 'no configuration', args: [], says: /--config <file> is required/ },
    { name: 'missing file', args: ['--config', '/nonexistent/service.json'], says: /cannot read/ },
    { name: 'short key', args: ['--config', configFile(t, { ...kAllRoles,
      configPage: { port: 0, signSuffix: 'c2hvcnQ=', credentialKey: kCredentialKey } })],
    says: /configPage.signSuffix must be 16 bytes/ },
    { name: 'no credentials', args: ['--config', configFile(t, { ...kAllRoles, objectStore: { port: 0 } })],
      says: /objectStore.accessKey is missing/ },
    { name: 'no allowance', args: ['--config', configFile(t, { ...kAllRoles,
      productSite: { port: 0, feedbackLimits: { perAddressPerMinute: 0 } } })],
    says: /productSite.feedbackLimits.perAddressPerMinute must be a whole number of at least 1/ },
    { name: 'headers outlast the request', args: ['--config', configFile(t, { ...kAllRoles,
      headersTimeoutMs: 20000, requestTimeoutMs: 10000 })],
    says: /headersTimeoutMs must not be longer than requestTimeoutMs/ },
    { name: 'unknown role', args: ['--config', configFile(t, kAllRoles), '--role', 'mail'], says: /unknown role mail/ },
    { name: 'port for several roles', args: ['--config', configFile(t, kAllRoles), '--port', '0'],
      says: /one role only/ },
  ];
  for (const c of cases) {
    const { code, stderr } = await start(t, c.args).exited;
    assert.equal(code, 2, c.name);
    assert.match(stderr, c.says, c.name);
    assert.ok(!stderr.includes('    at '), `${c.name}: no stack trace`);
  }
});
