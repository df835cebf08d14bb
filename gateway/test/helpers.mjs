// Shared by the gateway's tests: the fake provider and the gateway as child
// processes on loopback, private temporary folders, and small HTTP helpers.
// Every wait is bounded, and only the children started here are stopped.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const GATEWAY_ENTRY = path.join(HERE, '..', 'kestrune.mjs');
export const FAKE_PROVIDER = path.join(HERE, '..', '..', 'tests', 'fixtures', 'peers', 'fake_provider.js');
export const TOKEN = 'a3f1c0de9b8e7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a392817060514';
export const KEYS = {
  OPENAI_API_KEY: 'sk-openai-secret-4711',
  ANTHROPIC_API_KEY: 'sk-ant-secret-0815',
  GEMINI_API_KEY: 'gm-secret-1234',
};
const START_TIMEOUT_MS = 15000;
const STOP_TIMEOUT_MS = 5000;

export function tempFolder(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrune-test-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

// A port that was free a moment ago.
export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// A child whose output is collected; `waitFor` resolves with the first line
// matching, or rejects when the child ends or the time runs out.
class Child {
  constructor(command, args, options) {
    this.output = '';
    this.exited = null;
    this.process = spawn(command, args, { stdio: ['pipe', 'pipe', 'pipe'], ...options });
    this.process.stdout.setEncoding('utf8');
    this.process.stderr.setEncoding('utf8');
    this.process.stdout.on('data', (text) => { this.output += text; });
    this.process.stderr.on('data', (text) => { this.output += text; });
    this.ended = new Promise((resolve) => {
      this.process.on('close', (code, signal) => {
        this.exited = { code, signal };
        resolve(this.exited);
      });
    });
  }

  // Deadlines are on the monotonic clock: a wall clock set forward while a
  // test waits would otherwise end the wait at once.
  async waitFor(pattern, timeoutMs = START_TIMEOUT_MS) {
    const deadline = performance.now() + timeoutMs;
    for (;;) {
      const match = pattern.exec(this.output);
      if (match) return match;
      if (this.exited) throw new Error(`the child ended (${JSON.stringify(this.exited)}) before printing ${pattern}:\n${this.output}`);
      if (performance.now() >= deadline) throw new Error(`no ${pattern} within ${timeoutMs} ms:\n${this.output}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }

  async exit(timeoutMs = STOP_TIMEOUT_MS) {
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(() => resolve(null), timeoutMs); });
    try {
      return await Promise.race([this.ended, late]);
    } finally {
      clearTimeout(timer);
    }
  }

  async stop() {
    if (this.exited) return;
    this.process.stdin.end();
    this.process.kill('SIGTERM');
    if (!(await this.exit())) {
      this.process.kill('SIGKILL');
      await this.ended;
    }
  }
}

// A server of the test's own choosing as a child, stopped after the test;
// resolves once its output matches `ready`.
export async function startServer(t, command, args, ready) {
  const child = new Child(command, args, {});
  t.after(() => child.stop());
  await child.waitFor(ready);
  return child;
}

export async function startFakeProvider(t, extra = []) {
  const child = await startServer(t, process.execPath, [FAKE_PROVIDER, '--port', '0', '--lifetime', '300', ...extra], /^listening \d+$/m);
  const [, port] = await child.waitFor(/^listening (\d+)$/m);
  return { port: Number(port), child, base: `http://127.0.0.1:${port}` };
}

// A provider of the test's own, served from the test process on loopback,
// for answers the fake provider does not give. `answer` gets each chat
// request as {api ("openai", "anthropic" or "google"), model, text (of the
// last message), stream, body} and writes the reply to `res` (the request
// itself comes third); `asked` counts the requests.
export async function startMockProvider(t, answer) {
  const mock = { asked: 0 };
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      mock.asked += 1;
      let body = {};
      try {
        body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      } catch {
        // answered as a request without messages
      }
      const { pathname } = new URL(req.url, 'http://127.0.0.1');
      const google = /^\/v1beta\/models\/[^:]+:(\w+)$/.exec(pathname);
      const api = google ? 'google' : pathname === '/v1/messages' ? 'anthropic' : 'openai';
      const last = (body.messages ?? body.contents ?? []).at(-1);
      const text = typeof last?.content === 'string' ? last.content : last?.parts?.[0]?.text ?? '';
      const model = google ? decodeURIComponent(pathname.split('/')[3].split(':')[0]) : String(body.model ?? '');
      answer({ api, model, text, stream: google ? google[1] === 'streamGenerateContent' : body.stream === true, body }, res, req);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(resolve);
  }));
  mock.port = server.address().port;
  return mock;
}

// The configuration as Corvane writes it for the three providers of the
// fake provider, with `primary` as the model reference.
export function configFor(providerPort, port, primary, overrides = {}) {
  const base = `http://127.0.0.1:${providerPort}`;
  return {
    agents: {
      defaults: {
        model: { primary },
        models: { [primary]: { alias: `Alias of ${primary}` } },
        workspace: '${KESTRUNE_WORKSPACE}',
      },
    },
    gateway: { auth: { mode: 'token', token: '${KESTRUNE_WEBUI_TOKEN}' }, bind: 'loopback', mode: 'local', port },
    models: {
      mode: 'merge',
      providers: {
        openai: { api: 'openai-completions', apiKey: '${OPENAI_API_KEY}', baseUrl: `${base}/v1`, models: [{ id: 'gpt-test', name: 'GPT Test' }] },
        anthropic: { api: 'anthropic-messages', apiKey: '${ANTHROPIC_API_KEY}', baseUrl: base, models: [{ id: 'claude-test', name: 'Claude Test' }] },
        google: { api: 'google-generative-ai', apiKey: '${GEMINI_API_KEY}', baseUrl: `${base}/v1beta`, models: [{ id: 'gemini-test', name: 'Gemini Test' }] },
      },
    },
    update: { checkOnStart: false },
    ...overrides,
  };
}

// A data folder with .kestrune/kestrune.json and the agent workspace
// (without AGENTS.md when `agentsMd` is null or not given).
export function writeDataFolder(folder, config, agentsMd) {
  const state = path.join(folder, '.kestrune');
  fs.mkdirSync(path.join(state, 'workspace'), { recursive: true });
  const file = path.join(state, 'kestrune.json');
  fs.writeFileSync(file, typeof config === 'string' ? config : JSON.stringify(config, null, 3));
  if (agentsMd != null) fs.writeFileSync(path.join(state, 'workspace', 'AGENTS.md'), agentsMd);
  return { file, workspace: path.join(state, 'workspace') };
}

// The gateway's environment; a variable given as undefined is left out.
export function gatewayEnv(folder, extra = {}) {
  const env = {
    PATH: process.env.PATH,
    KESTRUNE_HOME: folder,
    KESTRUNE_CONFIG_PATH: path.join(folder, '.kestrune', 'kestrune.json'),
    KESTRUNE_WORKSPACE: path.join(folder, '.kestrune', 'workspace'),
    KESTRUNE_WEBUI_TOKEN: TOKEN,
    ...KEYS,
    ...extra,
  };
  return Object.fromEntries(Object.entries(env).filter(([, value]) => value !== undefined));
}

// Runs "kestrune gateway run" and waits until it listens (or ends, when
// `expectExit` is set).
export async function startGateway(t, env, { expectExit = false, entry = GATEWAY_ENTRY, command = process.execPath } = {}) {
  const args = command === process.execPath ? [entry, 'gateway', 'run'] : ['gateway', 'run'];
  const child = new Child(command, args, { env });
  t.after(() => child.stop());
  if (expectExit) {
    const exited = await child.exit(START_TIMEOUT_MS);
    if (!exited) throw new Error(`the gateway did not end:\n${child.output}`);
    return child;
  }
  const [, port] = await child.waitFor(/gateway listening on http:\/\/127\.0\.0\.1:(\d+)/);
  child.port = Number(port);
  child.url = (p = '/') => `http://127.0.0.1:${port}${p}`;
  return child;
}

// A whole gateway with the fake provider behind it, or the provider of the
// test's own when `mock` (its `answer`) is given.
// `configure` may change the configuration before it is written.
export async function gatewayWith(t, primary, { agentsMd = '# Test Agent\n\nYou help with tests.\n', env = {}, overrides = {}, providerArgs = [], configure, mock } = {}) {
  const provider = mock ? await startMockProvider(t, mock) : await startFakeProvider(t, providerArgs);
  const folder = tempFolder(t);
  const port = await freePort();
  const config = configFor(provider.port, port, primary, overrides);
  configure?.(config);
  writeDataFolder(folder, config, agentsMd);
  const gateway = await startGateway(t, gatewayEnv(folder, env));
  return { gateway, provider, folder };
}

// A one-time code, minted as the chat window mints one before it opens the
// chat.
export async function sessionCode(gateway, token = TOKEN) {
  const response = await fetch(gateway.url('/api/session-code'), { method: 'POST', headers: { Authorization: `Bearer ${token}` } });
  if (response.status !== 201) throw new Error(`no code: HTTP ${response.status} ${await response.text()}`);
  return (await response.json()).code;
}

// The address the chat window opens: the page with a fresh code.
export async function chatAddress(gateway, page = '/') {
  return gateway.url(`${page}?code=${encodeURIComponent(await sessionCode(gateway))}`);
}

// The cookie pair ("name=value") of a new session, as a browser gets it by
// opening the chat window's address.
export async function sessionCookiePair(gateway) {
  const response = await fetch(await chatAddress(gateway), { redirect: 'manual' });
  await response.arrayBuffer();
  const cookie = response.headers.get('set-cookie');
  if (response.status !== 303 || !cookie) throw new Error(`no session: HTTP ${response.status}`);
  return cookie.split(';')[0];
}

export async function chat(gateway, text, { stream = false, token = TOKEN, signal, messages, conversation } = {}) {
  return fetch(gateway.url('/api/chat'), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({ messages: messages ?? [{ role: 'user', content: text }], stream, conversation }),
    signal,
  });
}

// The events of a Server-Sent Events answer as [{event, data}].
export async function readEvents(response) {
  const text = await response.text();
  return text.split('\n\n').filter((block) => block.trim() !== '').map((block) => {
    const event = /^event: (.*)$/m.exec(block)?.[1] ?? 'message';
    const data = JSON.parse(/^data: (.*)$/m.exec(block)?.[1] ?? 'null');
    return { event, data };
  });
}

// The answer's text, and the error it ended with, whichever form it came in:
// `error` its text, `failure` the whole error body or event.
export async function answerOf(response, stream) {
  if (!stream) {
    const body = await response.json();
    return { status: response.status, text: body.message?.content ?? '', error: body.error ?? null, failure: body.error ? body : null };
  }
  if (response.headers.get('content-type')?.startsWith('application/json')) {
    const body = await response.json();
    return { status: response.status, text: '', error: body.error ?? null, failure: body };
  }
  const events = await readEvents(response);
  const failure = events.find((e) => e.event === 'error')?.data ?? null;
  return {
    status: response.status,
    text: events.filter((e) => e.event === 'delta').map((e) => e.data.text).join(''),
    error: failure?.error ?? null,
    failure,
    events,
  };
}
