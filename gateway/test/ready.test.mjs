// The readiness line a starter asks for with KESTRUNE_READY_FD: written once,
// only when the gateway already listens, and never by a gateway that cannot.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import { test } from 'node:test';
import { configFor, freePort, GATEWAY_ENTRY, gatewayEnv, tempFolder, writeDataFolder } from './helpers.mjs';

const LIMIT_MS = 20000;

// Starts the gateway with a pipe as its descriptor 3. Resolves with what
// came through the pipe by the time it closed, whether the port took a
// connection the moment the first byte arrived, and the gateway's output.
function startWithPipe(t, port, readyValue = '3') {
  const folder = tempFolder(t);
  writeDataFolder(folder, configFor(1, port, 'openai/gpt-test'));
  const child = spawn(process.execPath, [GATEWAY_ENTRY, 'gateway', 'run'], {
    env: gatewayEnv(folder, { KESTRUNE_READY_FD: readyValue }),
    stdio: ['ignore', 'pipe', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (text) => { output += text; });
  child.stderr.on('data', (text) => { output += text; });
  const exited = new Promise((resolve) => child.on('close', (code) => resolve(code)));
  t.after(async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    await exited;
  });
  const pipe = new Promise((resolve, reject) => {
    let line = '';
    let listeningAtFirstByte = null;
    const timer = setTimeout(() => reject(new Error(`the pipe stayed open:\n${output}`)), LIMIT_MS);
    child.stdio[3].on('data', (chunk) => {
      if (listeningAtFirstByte === null) {
        listeningAtFirstByte = connects(port);
      }
      line += chunk;
    });
    child.stdio[3].on('close', async () => {
      clearTimeout(timer);
      resolve({ line, listening: await listeningAtFirstByte, output: () => output, child });
    });
  });
  return { pipe, exited, output: () => output };
}

function connects(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

test('the readiness line comes once, after the gateway listens, and the pipe closes while it runs', async (t) => {
  const port = await freePort();
  const { pipe } = startWithPipe(t, port);
  const { line, listening, child } = await pipe;
  assert.equal(line, `ready ${port}\n`);
  assert.equal(listening, true, 'the port took no connection when the line arrived');
  assert.equal(child.exitCode, null, 'the gateway ended with its pipe');
});

test('a gateway that cannot listen closes the pipe without a line', async (t) => {
  const blocker = net.createServer();
  await new Promise((resolve) => blocker.listen(0, '127.0.0.1', resolve));
  t.after(() => blocker.close());
  const { pipe, exited } = startWithPipe(t, blocker.address().port);
  assert.equal((await pipe).line, '');
  assert.notEqual(await exited, 0);
});

test('a variable that names no pipe is reported and the gateway serves on', async (t) => {
  const run = async (value) => {
    const port = await freePort();
    const folder = tempFolder(t);
    writeDataFolder(folder, configFor(1, port, 'openai/gpt-test'));
    const child = spawn(process.execPath, [GATEWAY_ENTRY, 'gateway', 'run'], {
      env: gatewayEnv(folder, { KESTRUNE_READY_FD: value }),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    child.stdout.on('data', (text) => { output += text; });
    child.stderr.on('data', (text) => { output += text; });
    const exited = new Promise((resolve) => child.on('close', resolve));
    const deadline = performance.now() + LIMIT_MS;
    while (!/gateway listening/.test(output) && performance.now() < deadline && child.exitCode === null) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    child.kill('SIGTERM');
    await exited;
    return output;
  };
  for (const value of ['1', 'three', '-4']) {
    // The test files run side by side: a port found free may be taken by
    // another one's server before this gateway binds it.
    let output = await run(value);
    for (let attempt = 0; attempt < 3 && /already in use/.test(output); attempt += 1) output = await run(value);
    assert.match(output, /KESTRUNE_READY_FD ".*" names no descriptor/, value);
    assert.match(output, /gateway listening/, value);
    assert.doesNotMatch(output, /^ready /m, value);
  }
});
