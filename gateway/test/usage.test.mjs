// The usage record, the report, the spending cap and the event stream of a
// real gateway, run as a child process against a provider of the tests'
// own that counts its tokens as each API does.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { DatabaseSync } from 'node:sqlite';
import { test } from 'node:test';
import { localDay } from '../src/usage.mjs';
import { answerOf, chat, gatewayEnv, gatewayWith, startGateway, TOKEN } from './helpers.mjs';
import { answerText, COUNTS, usageProvider } from './usage_provider.mjs';

const WAIT_MS = 10000;
// Per million tokens: a call of COUNTS costs
// (100 fresh input * 100 + 20 cached * 50 + 30 output * 200) / 1e6.
const PRICES = { input: 100, output: 200, cacheRead: 50, cacheWrite: 125 };
const CALL_COST = 0.017;
const money = (value) => Math.round(value * 1e10) / 1e10;

const MODELS = [
  { id: 'priced-model', cost: PRICES },
  { id: 'nocount-model', cost: PRICES },
  { id: 'unpriced-model' },
  // A name a spreadsheet would take for a formula.
  { id: '=unpriced-sum' },
  { id: 'free-model', cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0 } },
  { id: 'stall-model', cost: PRICES },
  { id: 'fail-model', cost: PRICES },
];

function withModels(extra = {}) {
  return (config) => {
    for (const provider of Object.values(config.models.providers)) provider.models = MODELS;
    Object.assign(config, extra);
  };
}

function get(gateway, target, { method = 'GET', token = TOKEN } = {}) {
  return fetch(gateway.url(target), { method, headers: token ? { Authorization: `Bearer ${token}` } : {} });
}

async function until(check, what, timeoutMs = WAIT_MS) {
  const deadline = performance.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (performance.now() >= deadline) throw new Error(`${what}: not within ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// The export as objects, one per call.
async function callsOf(gateway, query = '') {
  const response = await get(gateway, `/api/usage.csv${query}`);
  assert.equal(response.status, 200);
  assert.match(response.headers.get('content-type'), /^text\/csv/);
  const [head, ...lines] = (await response.text()).split('\r\n').filter((line) => line !== '');
  const names = head.split(',');
  return lines.map((line) => Object.fromEntries(line.split(',').map((cell, i) => [names[i], cell])));
}

// The kestrune.json of a running gateway rewritten, and the gateway seen
// to have taken it.
async function reconfigure(gateway, folder, change) {
  const file = path.join(folder, '.kestrune', 'kestrune.json');
  const config = JSON.parse(fs.readFileSync(file, 'utf8'));
  change(config);
  const temporary = `${file}.new`;
  fs.writeFileSync(temporary, JSON.stringify(config, null, 2));
  fs.renameSync(temporary, file);
  const primary = config.agents.defaults.model.primary;
  const cap = { day: config.usage?.dailyCap ?? null, month: config.usage?.monthlyCap ?? null };
  await until(async () => {
    const info = await (await get(gateway, '/api/info')).json();
    const state = await (await get(gateway, '/api/usage/state')).json();
    return info.model === primary && JSON.stringify(state.cap) === JSON.stringify(cap);
  }, 'the changed configuration');
}

// The gateway's event stream, read as it comes.
async function subscribe(t, gateway) {
  const controller = new AbortController();
  const response = await fetch(gateway.url('/api/events'), { headers: { Authorization: `Bearer ${TOKEN}` }, signal: controller.signal });
  assert.equal(response.status, 200);
  assert.match(response.headers.get('content-type'), /^text\/event-stream/);
  const stream = { events: [], text: '' };
  const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
  const done = (async () => {
    try {
      for (;;) {
        const { value, done: ended } = await reader.read();
        if (ended) return;
        stream.text += value;
        const blocks = stream.text.split('\n\n');
        stream.text = blocks.pop();
        for (const block of blocks) {
          const name = /^event: (.*)$/m.exec(block)?.[1];
          if (name) stream.events.push({ event: name, data: JSON.parse(/^data: (.*)$/m.exec(block)[1]) });
        }
      }
    } catch {
      // ended by the test
    }
  })();
  stream.close = async () => {
    controller.abort();
    await done;
  };
  stream.named = (name) => stream.events.filter((e) => e.event === name);
  stream.waitFor = (name, count = 1) => until(() => stream.named(name).length >= count && stream.named(name), `${count} "${name}" event(s)`);
  t.after(stream.close);
  return stream;
}

const APIS = [
  ['openai', 'openai-completions', String(COUNTS.reasoning)],
  // The messages API does not count reasoning apart.
  ['anthropic', 'anthropic-messages', ''],
  ['google', 'google-generative-ai', String(COUNTS.reasoning)],
];

test('each API\'s own counts are recorded for a whole and a streamed answer, and priced', async (t) => {
  const gateways = await Promise.all(APIS.map(([provider]) =>
    gatewayWith(t, `${provider}/priced-model`, { mock: usageProvider(), configure: withModels() })));
  for (const [i, [provider, api, reasoning]] of APIS.entries()) {
    const { gateway } = gateways[i];
    for (const stream of [false, true]) {
      const answer = await answerOf(await chat(gateway, 'how many tokens', { stream, conversation: `talk-${provider}` }), stream);
      assert.equal(answer.text, answerText('how many tokens'), api);
    }
    const calls = await callsOf(gateway);
    assert.equal(calls.length, 2, api);
    for (const call of calls) {
      const { time, ...rest } = call;
      assert.ok(Math.abs(Date.parse(time) - Date.now()) < 3600 * 1000, `${api}: ${time}`);
      assert.deepEqual(rest, {
        conversation: `talk-${provider}`, provider, model: 'priced-model',
        input_tokens: String(COUNTS.input), output_tokens: String(COUNTS.output), cached_tokens: String(COUNTS.cached),
        cache_write_tokens: provider === 'anthropic' ? '0' : '', reasoning_tokens: reasoning,
        estimated: '0', outcome: 'ok', cost: String(CALL_COST), priced: '1', currency: 'USD',
      }, api);
    }
  }
});

test('the report and the export: estimates, unpriced and free models, grouping, parameters and access', async (t) => {
  const { gateway, folder } = await gatewayWith(t, 'openai/priced-model', { mock: usageProvider(), configure: withModels({ currency: 'EUR' }) });
  const secret = 'the-secret-question-text-7f3a';
  const turns = [
    // [model, conversation, stream]
    ['priced-model', '-leading-dash', true],
    ['nocount-model', 'second-conversation', true],
    ['=unpriced-sum', 'third-conversation', false],
    ['free-model', 'plain-conversation', false],
  ];
  for (const [model, conversation, stream] of turns) {
    if (model !== 'priced-model') {
      await reconfigure(gateway, folder, (config) => { config.agents.defaults.model.primary = `openai/${model}`; });
    }
    const answer = await answerOf(await chat(gateway, secret, { stream, conversation }), stream);
    assert.equal(answer.error, null, model);
  }

  const calls = await callsOf(gateway);
  assert.deepEqual(calls.map((c) => [c.model, c.conversation, c.estimated, c.priced, c.cost, c.currency]), [
    ['priced-model', "'-leading-dash", '0', '1', String(CALL_COST), 'EUR'],
    // No counts: estimated from the text at about four characters a token.
    ['nocount-model', 'second-conversation', '1', '1', calls[1].cost, 'EUR'],
    // Unpriced: the cost is unknown, not 0.
    ["'=unpriced-sum", 'third-conversation', '0', '0', '', 'EUR'],
    ['free-model', 'plain-conversation', '0', '1', '0', 'EUR'],
  ]);
  const estimate = { input: Number(calls[1].input_tokens), output: Number(calls[1].output_tokens) };
  assert.equal(estimate.output, Math.ceil(answerText(secret).length / 4));
  assert.ok(estimate.input > Math.ceil(secret.length / 4), 'the system prompt and the question are counted');
  assert.equal(Number(calls[1].cost), (estimate.input * PRICES.input + estimate.output * PRICES.output) / 1e6);

  const today = localDay();
  const report = async (query) => (await get(gateway, `/api/usage${query}`)).json();
  const byModel = await report(`?from=${today}&to=${today}&group=model`);
  assert.deepEqual(byModel, {
    currency: 'EUR',
    rows: [
      { key: 'openai/=unpriced-sum', input_tokens: COUNTS.input, output_tokens: COUNTS.output, cost: null, priced: false, estimated: false },
      { key: 'openai/free-model', input_tokens: COUNTS.input, output_tokens: COUNTS.output, cost: 0, priced: true, estimated: false },
      { key: 'openai/nocount-model', input_tokens: estimate.input, output_tokens: estimate.output, cost: Number(calls[1].cost), priced: true, estimated: true },
      { key: 'openai/priced-model', input_tokens: COUNTS.input, output_tokens: COUNTS.output, cost: CALL_COST, priced: true, estimated: false },
    ],
    total: {
      input_tokens: 3 * COUNTS.input + estimate.input,
      output_tokens: 3 * COUNTS.output + estimate.output,
      cost: money(CALL_COST + Number(calls[1].cost)),
      priced: false,
      estimated: true,
    },
  });
  const byProvider = await report('?group=provider');
  assert.deepEqual(byProvider.rows.map((row) => [row.key, row.priced, row.estimated]), [['openai', false, true]]);
  assert.deepEqual(byProvider.total, byModel.total);
  assert.deepEqual((await report(`?from=${today}`)).rows.map((row) => row.key), [today]);
  assert.deepEqual((await report('?to=2000-12-31')).rows, []);
  assert.equal((await callsOf(gateway, '?to=2000-12-31')).length, 0);

  const refusals = [
    // [target, code]
    ['/api/usage?from=2026-02-30', 'ERR_INVALID_DATE'],
    ['/api/usage?from=2026-03-02&to=2026-03-01', 'ERR_INVALID_DATE'],
    ['/api/usage?to=tomorrow', 'ERR_INVALID_DATE'],
    ['/api/usage.csv?from=14.05.2026', 'ERR_INVALID_DATE'],
    ['/api/usage?group=week', 'ERR_INVALID_GROUP'],
  ];
  for (const [target, code] of refusals) {
    const response = await get(gateway, target);
    assert.equal(response.status, 400, target);
    assert.equal((await response.json()).code, code, target);
  }
  for (const [method, target] of [['GET', '/api/usage'], ['GET', '/api/usage.csv'], ['GET', '/api/usage/state'], ['POST', '/api/usage/allow-once'], ['GET', '/api/events']]) {
    for (const token of [null, 'wrong-token']) {
      const response = await get(gateway, target, { method, token });
      assert.equal(response.status, 401, `${method} ${target}`);
      assert.equal((await response.json()).code, 'ERR_UNAUTHORIZED', `${method} ${target}`);
    }
  }

  // No message text is ever written to the record.
  for (const name of fs.readdirSync(path.join(folder, '.kestrune')).filter((n) => n.startsWith('usage.db'))) {
    assert.ok(!fs.readFileSync(path.join(folder, '.kestrune', name)).includes(secret), name);
  }
});

test('a gateway killed mid-answer leaves its call recorded as cut, with what had arrived, estimated', async (t) => {
  let sent = null;
  const { gateway, folder } = await gatewayWith(t, 'openai/stall-model', {
    mock: usageProvider({ stalled: (text) => { sent = text; } }), configure: withModels(),
  });
  const controller = new AbortController();
  t.after(() => controller.abort());
  const response = await chat(gateway, 'a long story', { stream: true, conversation: 'story-time', signal: controller.signal });
  assert.equal(response.status, 200);
  const expected = Math.ceil(answerText('a long story').split(/(?<= )/).slice(0, 3).join('').length / 4);
  const running = await until(async () => {
    const [call] = await callsOf(gateway);
    return call && call.outcome === 'running' && Number(call.output_tokens) === expected && call;
  }, 'the running call with the text that arrived');
  assert.equal(running.estimated, '1');

  gateway.process.kill('SIGKILL');
  assert.deepEqual(await gateway.exit(), { code: null, signal: 'SIGKILL' });
  assert.equal(sent, answerText('a long story').split(/(?<= )/).slice(0, 3).join(''));

  const again = await startGateway(t, gatewayEnv(folder));
  const [call] = await callsOf(again);
  assert.deepEqual([call.outcome, call.conversation, call.output_tokens, call.input_tokens, call.estimated, call.priced], [
    'cut', 'story-time', String(expected), running.input_tokens, '1', '1',
  ]);
  assert.equal(Number(call.cost), (Number(call.input_tokens) * PRICES.input + expected * PRICES.output) / 1e6);
  const file = path.join(folder, '.kestrune', 'usage.db');
  assert.equal(fs.statSync(file).mode & 0o777, 0o600);
  const db = new DatabaseSync(file, { readOnly: true });
  t.after(() => db.close());
  assert.equal(db.prepare('PRAGMA journal_mode').get().journal_mode, 'wal');
});

test('a streamed answer the user stops is recorded as stopped, with what had arrived', async (t) => {
  let stalled;
  const arrived = new Promise((resolve) => { stalled = resolve; });
  const { gateway } = await gatewayWith(t, 'anthropic/stall-model', { mock: usageProvider({ stalled }), configure: withModels() });
  const controller = new AbortController();
  const response = await chat(gateway, 'stop me', { stream: true, signal: controller.signal });
  assert.equal(response.status, 200);
  const text = await arrived;
  controller.abort();
  const call = await until(async () => (await callsOf(gateway)).find((c) => c.outcome === 'stopped'), 'the stopped call');
  // The messages API counted the question before the answer began.
  assert.deepEqual([call.input_tokens, call.cached_tokens, call.output_tokens, call.estimated], [
    String(COUNTS.input), String(COUNTS.cached), String(Math.ceil(text.length / 4)), '1',
  ]);
});

test('the spending cap: a notice at 80 %, a pause at 100 %, one turn let through, resumed when raised', async (t) => {
  // Three calls pass 0.04: the second reaches 80 %, the third 100 %.
  const { gateway, folder } = await gatewayWith(t, 'openai/priced-model', {
    mock: usageProvider(), configure: withModels({ usage: { dailyCap: 0.04 } }),
  });
  const events = await subscribe(t, gateway);
  const turn = (n, stream = n % 2 === 0) => chat(gateway, `question ${n}\nsecond line`, { stream, conversation: `capped-${n}-conversation` });

  for (const n of [1, 2, 3]) assert.equal((await answerOf(await turn(n), n % 2 === 0)).error, null, `turn ${n}`);
  const finished = await events.waitFor('reply-finished', 3);
  assert.deepEqual(finished[0].data, { conversation: 'capped-1-conversation', title: 'question 1 second line', firstLine: 'You asked: question 1' });
  await events.waitFor('paused');
  assert.deepEqual(events.named('usage-threshold').map((e) => e.data), [
    { period: 'day', percent: 80, spent: money(2 * CALL_COST), cap: 0.04, currency: 'USD' },
    { period: 'day', percent: 100, spent: money(3 * CALL_COST), cap: 0.04, currency: 'USD' },
  ]);
  assert.deepEqual(events.named('paused').map((e) => e.data), [{ period: 'day', spent: money(3 * CALL_COST), cap: 0.04, currency: 'USD' }]);

  const refused = async (n, stream, calls = 3) => {
    const response = await turn(n, stream);
    assert.equal(response.status, 409, `turn ${n}`);
    const body = await response.json();
    assert.equal(body.code, 'ERR_SPENDING_CAP');
    assert.deepEqual({ period: body.period, cap: body.cap, spent: body.spent, currency: body.currency },
      { period: 'day', cap: 0.04, spent: money(calls * CALL_COST), currency: 'USD' });
    assert.match(body.error, /daily spending cap/);
  };
  await refused(4, false);
  await refused(4, true);
  // A refused turn keeps nothing of its question.
  assert.equal((await get(gateway, '/api/conversations/capped-4-conversation')).status, 404);
  assert.deepEqual(await (await get(gateway, '/api/usage/state')).json(), {
    paused: true, period: 'day', spent: { day: money(3 * CALL_COST), month: money(3 * CALL_COST) }, cap: { day: 0.04, month: null }, currency: 'USD',
  });

  assert.equal((await get(gateway, '/api/usage/allow-once', { method: 'POST' })).status, 200);
  assert.equal((await answerOf(await turn(5, true), true)).error, null);
  await refused(6, false, 4);
  assert.equal((await callsOf(gateway)).length, 4);

  // Told once per period, however many calls follow.
  assert.equal(events.named('usage-threshold').length, 2);

  await reconfigure(gateway, folder, (config) => { config.usage = { dailyCap: 1 }; });
  await events.waitFor('resumed');
  assert.equal((await answerOf(await turn(7), false)).error, null);
  assert.equal((await (await get(gateway, '/api/usage/state')).json()).paused, false);
});

test('a program that connects after the cap was reached hears the notices and the pause, once', async (t) => {
  const { gateway } = await gatewayWith(t, 'openai/priced-model', {
    mock: usageProvider(), configure: withModels({ usage: { dailyCap: 0.04 } }),
  });
  // No one listens while the spending passes 80 % and 100 %.
  for (const n of [1, 2, 3]) assert.equal((await answerOf(await chat(gateway, `alone ${n}`), false)).error, null);
  assert.equal((await (await get(gateway, '/api/usage/state')).json()).paused, true);

  const late = await subscribe(t, gateway);
  await late.waitFor('paused');
  await late.waitFor('usage-threshold', 2);
  assert.deepEqual(late.named('usage-threshold').map((e) => e.data.percent), [80, 100]);
  assert.deepEqual(late.named('paused').map((e) => e.data), [{ period: 'day', spent: money(3 * CALL_COST), cap: 0.04, currency: 'USD' }]);

  // The next program hears of the pause in force, but the notices were given.
  const next = await subscribe(t, gateway);
  await next.waitFor('paused');
  assert.deepEqual(next.named('usage-threshold'), []);
  assert.equal(late.named('usage-threshold').length, 2);
  assert.equal(late.named('paused').length, 1);
});

test('the event stream tells of a failed answer, and unpriced calls never count toward the cap', async (t) => {
  const { gateway, folder } = await gatewayWith(t, 'openai/unpriced-model', {
    mock: usageProvider(), configure: withModels({ usage: { dailyCap: 0.000001 } }),
  });
  const events = await subscribe(t, gateway);
  for (const stream of [false, true]) assert.equal((await answerOf(await chat(gateway, 'free of charge?', { stream }), stream)).error, null);
  assert.equal((await (await get(gateway, '/api/usage/state')).json()).paused, false);

  await reconfigure(gateway, folder, (config) => { config.agents.defaults.model.primary = 'openai/fail-model'; });
  const response = await chat(gateway, 'this fails', { stream: true, conversation: 'failing-conversation' });
  assert.equal(response.status, 502);
  const [failed] = await events.waitFor('reply-failed');
  assert.equal(failed.data.conversation, 'failing-conversation');
  assert.equal(failed.data.code, 'ERR_PROVIDER');
  assert.match(failed.data.reason, /HTTP 500/);
  const call = (await callsOf(gateway)).at(-1);
  assert.deepEqual([call.model, call.outcome, call.input_tokens, call.output_tokens, call.cost], ['fail-model', 'error', '0', '0', '0']);
  assert.deepEqual(events.named('paused'), []);

  // A file that does not read as a configuration leaves the one in force.
  fs.writeFileSync(path.join(folder, '.kestrune', 'kestrune.json'), '{ "models": ');
  await gateway.waitFor(/the changed configuration was not taken: .*is not valid JSON/);
  assert.equal((await (await get(gateway, '/api/info')).json()).model, 'openai/fail-model');
});
