// The gateway as a program: what it prints, how it ends when it cannot
// serve, and that neither the token nor a key ever reaches its output.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import {
  answerOf, chat, configFor, freePort, GATEWAY_ENTRY, gatewayEnv, KEYS, sessionCode, startFakeProvider, startGateway,
  tempFolder, TOKEN, writeDataFolder,
} from './helpers.mjs';

test('a port in use ends the gateway with a message naming the port', async (t) => {
  const blocker = net.createServer();
  await new Promise((resolve) => blocker.listen(0, '127.0.0.1', resolve));
  t.after(() => blocker.close());
  const port = blocker.address().port;
  const folder = tempFolder(t);
  writeDataFolder(folder, configFor(1, port, 'openai/gpt-test'));
  const gateway = await startGateway(t, gatewayEnv(folder), { expectExit: true });
  assert.notEqual(gateway.exited.code, 0);
  assert.match(gateway.output, new RegExp(`port ${port} .*already in use`));
});

test('a missing or unusable configuration ends the gateway with a message', async (t) => {
  const port = await freePort();
  const cases = [
    ['no file', null, {}, /kestrune\.json does not exist/],
    ['not JSON', '{ "gateway": ', {}, /is not valid JSON/],
    ['not an object', '[]', {}, /is not a JSON object/],
    ['a wrong port', JSON.stringify({ gateway: { port: 'none' } }), {}, /"gateway\.port" must be a port number/],
    ['no token', JSON.stringify(configFor(1, port, 'openai/gpt-test')), { KESTRUNE_WEBUI_TOKEN: undefined }, /no access token.*KESTRUNE_WEBUI_TOKEN/],
  ];
  for (const [what, text, env, message] of cases) {
    const folder = tempFolder(t);
    if (text !== null) writeDataFolder(folder, text);
    const gateway = await startGateway(t, gatewayEnv(folder, env), { expectExit: true });
    assert.notEqual(gateway.exited.code, 0, what);
    assert.match(gateway.output, message, what);
  }
});

test('the command line: usage and version', () => {
  const run = (...args) => spawnSync(process.execPath, [GATEWAY_ENTRY, ...args], { encoding: 'utf8', timeout: 15000 });
  const usage = run('gateway');
  assert.equal(usage.status, 2);
  assert.match(usage.stderr, /usage: kestrune gateway run/);
  const version = run('--version');
  assert.equal(version.status, 0);
  assert.match(version.stdout, /^\d+\.\d+\.\d+\n$/);
});

test('one line per request, provider errors logged, and no key or token in the output', async (t) => {
  const provider = await startFakeProvider(t);
  const folder = tempFolder(t);
  const port = await freePort();
  const config = configFor(provider.port, port, 'openai/missing-model');
  // A key written into the file itself (as for providers whose key is shown).
  config.models.providers.openai.apiKey = 'sk-in-file-secret-999';
  writeDataFolder(folder, config, '# Agent\n');
  const gateway = await startGateway(t, gatewayEnv(folder));

  const code = await sessionCode(gateway);
  const requests = [
    [`/?code=${code}`, {}],
    [`/?code=${code}&token=wrong-token-value`, {}],
    ['/api/info', { Authorization: `Bearer ${TOKEN}` }],
    ['/health', {}],
  ];
  for (const [target, headers] of requests) await (await fetch(gateway.url(target), { headers, redirect: 'manual' })).arrayBuffer();
  await answerOf(await chat(gateway, 'hello'), false);
  await gateway.waitFor(/provider error: model "openai\/missing-model" not found/);

  const lines = gateway.output.trim().split('\n');
  // The start line, the code, one per request, and the provider error.
  assert.equal(lines.length, 2 + requests.length + 2, gateway.output);
  assert.match(lines[1], /^\S+ POST \/api\/session-code 201 [\d.]+ms$/);
  assert.match(lines[2], /^\S+ GET \/ 303 [\d.]+ms$/);
  assert.match(lines[3], /^\S+ GET \/ 401 [\d.]+ms$/);
  for (const secret of [TOKEN, code, 'wrong-token-value', 'sk-in-file-secret-999', ...Object.values(KEYS)]) {
    assert.ok(!gateway.output.includes(secret), `the output shows ${secret}`);
  }
});

test('started through the plugin folder layout, it finds the configuration in the data folder', async (t) => {
  const folder = tempFolder(t);
  const port = await freePort();
  writeDataFolder(folder, configFor(1, port, 'openai/gpt-test'));
  // The package as the bundle places it: <data>/plugin/node_modules/kestrune.
  // Node.js follows links to the real file, so the package is copied; its
  // dependencies may stay a link.
  const source = path.dirname(GATEWAY_ENTRY);
  const packageDir = path.join(folder, 'plugin', 'node_modules', 'kestrune');
  fs.mkdirSync(packageDir, { recursive: true });
  for (const name of ['kestrune.mjs', 'package.json', 'src', 'web']) {
    fs.cpSync(path.join(source, name), path.join(packageDir, name), { recursive: true });
  }
  fs.symlinkSync(path.join(source, 'node_modules'), path.join(packageDir, 'node_modules'));
  const env = gatewayEnv(folder, { KESTRUNE_CONFIG_PATH: undefined, KESTRUNE_HOME: undefined });
  const gateway = await startGateway(t, env, { entry: path.join(packageDir, 'kestrune.mjs') });
  assert.match(gateway.output, new RegExp(`configuration ${folder}/.kestrune/kestrune.json`));
  assert.equal((await fetch(gateway.url('/'), { method: 'HEAD' })).status, 200);
});
