// The usage record's parts on their own: prices, the SQLite file and its
// upgrades, how a call's counts are taken or estimated, the report's
// parameters, the export's cells, the event hub and the spending cap.

import assert from 'node:assert/strict';
import { EventEmitter } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { DatabaseSync } from 'node:sqlite';
import { test } from 'node:test';
import { resolveConfig, StartError } from '../src/config.mjs';
import { EventHub } from '../src/events.mjs';
import { costOf, ratesOf } from '../src/prices.mjs';
import { SpendingCap } from '../src/spending.mjs';
import { csvCell, csvOf, dateRange, isDate } from '../src/usage_routes.mjs';
import { estimateTokens, localDay, MIGRATIONS, migrate, SCHEMA_VERSION, USAGE_FILE, UsageStore } from '../src/usage.mjs';
import { tempFolder } from './helpers.mjs';

const RATES = { input: 3, output: 15, cacheRead: 0.3, cacheWrite: 3.75 };

test('prices: a model is priced by its "cost", and one without is not priced at all', () => {
  const cases = [
    // [what, entry, rates]
    ['catalog prices', { cost: RATES }, RATES],
    ['no cache rates: the input rate', { cost: { input: 2, output: 8 } }, { input: 2, output: 8, cacheRead: 2, cacheWrite: 2 }],
    ['free (a local model)', { cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0 } }, { input: 0, output: 0, cacheRead: 0, cacheWrite: 0 }],
    ['no cost', {}, null],
    ['cost without output', { cost: { input: 1 } }, null],
    ['a negative price', { cost: { input: -1, output: 1 } }, null],
    ['prices as text', { cost: { input: '1', output: '1' } }, null],
    ['no entry', undefined, null],
  ];
  for (const [what, entry, rates] of cases) assert.deepEqual(ratesOf(entry), rates, what);

  // 1000 fresh input tokens, 200 read from the cache, 100 written to it,
  // 500 output: (1000*3 + 200*0.3 + 100*3.75 + 500*15) / 1e6.
  assert.equal(costOf({ input: 1300, cached: 200, cacheWrite: 100, output: 500 }, RATES), 0.010935);
  assert.equal(costOf({ input: 1300, output: 500 }, null), null, 'unpriced is unknown, not 0');
  assert.equal(costOf({ input: 1300, output: 500 }, ratesOf({ cost: { input: 0, output: 0 } })), 0);
});

test('the currency and the spending caps are read from kestrune.json', () => {
  const env = { KESTRUNE_WEBUI_TOKEN: 't' };
  const read = (raw) => resolveConfig(raw, env, '/k.json');
  assert.equal(read({}).currency, 'USD');
  assert.equal(read({ currency: 'eur' }).currency, 'EUR');
  assert.equal(read({ models: { currency: 'CHF' } }).currency, 'CHF');
  assert.equal(read({ currency: 'GBP', models: { currency: 'CHF' } }).currency, 'GBP');
  assert.deepEqual(read({}).caps, { day: null, month: null });
  assert.deepEqual(read({ usage: { dailyCap: 0.5, monthlyCap: 10 } }).caps, { day: 0.5, month: 10 });
  for (const [raw, message] of [
    [{ currency: 'dollars' }, /"currency"/],
    [{ usage: [] }, /"usage" must be an object/],
    [{ usage: { dailyCap: 0 } }, /usage\.dailyCap/],
    [{ usage: { monthlyCap: '10' } }, /usage\.monthlyCap/],
  ]) {
    assert.throws(() => read(raw), (error) => error instanceof StartError && message.test(error.message), JSON.stringify(raw));
  }
});

function store(t) {
  const folder = tempFolder(t);
  const usage = UsageStore.open(folder);
  t.after(() => usage.close());
  return { usage, folder };
}

const CALL = { provider: 'openai', model: 'gpt-test', rates: RATES, currency: 'USD' };

function rowsOf(usage) {
  return usage.calls({});
}

test('the record is an owner-only SQLite file in WAL mode at the current schema version', (t) => {
  const { usage, folder } = store(t);
  const file = path.join(folder, USAGE_FILE);
  assert.equal(fs.statSync(file).mode & 0o777, 0o600);
  const db = new DatabaseSync(file, { readOnly: true });
  t.after(() => db.close());
  assert.equal(db.prepare('PRAGMA journal_mode').get().journal_mode, 'wal');
  assert.equal(db.prepare('PRAGMA user_version').get().user_version, SCHEMA_VERSION);
  assert.equal(usage.problem, null);
});

test('a record of an older version is brought up to date step by step, its rows kept', (t) => {
  const folder = tempFolder(t);
  const file = path.join(folder, USAGE_FILE);
  const db = new DatabaseSync(file);
  MIGRATIONS[0](db);
  db.exec('PRAGMA user_version = 1');
  db.prepare(`INSERT INTO calls (time, day, provider, model, input_tokens, output_tokens, estimated, outcome, cost, priced, currency)
    VALUES ('2026-03-01T10:00:00.000Z', '2026-03-01', 'openai', 'old-model', 10, 20, 0, 'ok', 0.5, 1, 'USD'),
           ('2026-03-01T11:00:00.000Z', '2026-03-01', 'openai', 'old-model', 10, 0, 1, 'running', 0.1, 1, 'USD')`).run();
  db.close();

  const usage = UsageStore.open(folder);
  t.after(() => usage.close());
  const rows = rowsOf(usage);
  assert.deepEqual(rows.map((row) => [row.model, row.input_tokens, row.output_tokens, row.outcome, row.cache_write_tokens]), [
    ['old-model', 10, 20, 'ok', null],
    // A call a killed gateway left running is cut.
    ['old-model', 10, 0, 'cut', null],
  ]);
  const check = new DatabaseSync(file, { readOnly: true });
  t.after(() => check.close());
  assert.equal(check.prepare('PRAGMA user_version').get().user_version, SCHEMA_VERSION);
  // A new file is made from nothing; run again, the migration finds it up
  // to date and leaves it.
  const fresh = new DatabaseSync(':memory:');
  assert.equal(migrate(fresh), 0);
  assert.equal(migrate(fresh), SCHEMA_VERSION);
  assert.equal(fresh.prepare('PRAGMA user_version').get().user_version, SCHEMA_VERSION);
  fresh.close();
});

test('a record the gateway cannot use costs the figures, not the chats', (t) => {
  const folder = tempFolder(t);
  fs.writeFileSync(path.join(folder, USAGE_FILE), 'this is no database, just text that is long enough to be read as a header');
  const lines = [];
  const usage = UsageStore.open(folder, (line) => lines.push(line));
  assert.match(usage.problem, /not a database/);
  assert.match(lines.join('\n'), /usage record .* cannot be used/);
  const call = usage.begin({ ...CALL, inputChars: 40 });
  call.text('some text');
  call.end('ok');
  assert.deepEqual(usage.spent(), { day: 0, month: 0 });

  const newer = tempFolder(t);
  const db = new DatabaseSync(path.join(newer, USAGE_FILE));
  db.exec(`PRAGMA user_version = ${SCHEMA_VERSION + 1}`);
  db.close();
  assert.match(UsageStore.open(newer).problem, /newer than this gateway/);
});

test('a call is counted by the provider when it reports, else estimated from its text', (t) => {
  const { usage } = store(t);
  const answer = 'x'.repeat(41);
  const cases = [
    // [what, reports, outcome, expected {input, output, cached, reasoning, estimated, outcome}]
    ['counted', [{ input: 1000, cached: 200 }, { output: 50, reasoning: 7 }], 'ok',
      { input_tokens: 1000, output_tokens: 50, cached_tokens: 200, reasoning_tokens: 7, estimated: 0 }],
    ['no counts', [], 'ok', { input_tokens: 100, output_tokens: 11, cached_tokens: null, reasoning_tokens: null, estimated: 1 }],
    ['input only', [{ input: 1000 }], 'ok', { input_tokens: 1000, output_tokens: 11, cached_tokens: null, reasoning_tokens: null, estimated: 1 }],
    // The provider's count of the answer so far may lag behind its text.
    ['cut with a count so far', [{ input: 1000, output: 2 }], 'cut',
      { input_tokens: 1000, output_tokens: 11, cached_tokens: null, reasoning_tokens: null, estimated: 1 }],
    ['stopped', [], 'stopped', { input_tokens: 100, output_tokens: 11, cached_tokens: null, reasoning_tokens: null, estimated: 1 }],
  ];
  for (const [what, reports, outcome, expected] of cases) {
    const call = usage.begin({ ...CALL, conversation: 'conversation-1', inputChars: 400 });
    for (const piece of answer.match(/.{1,10}/g)) call.text(piece);
    for (const report of reports) call.counts(report);
    call.end(outcome);
    const row = rowsOf(usage).at(-1);
    const { input_tokens, output_tokens, cached_tokens, reasoning_tokens, estimated } = row;
    assert.deepEqual({ input_tokens, output_tokens, cached_tokens, reasoning_tokens, estimated }, expected, what);
    assert.equal(row.outcome, outcome, what);
    assert.equal(row.cost, costOf({ input: input_tokens, cached: cached_tokens, output: output_tokens }, RATES), what);
  }

  // Refused before anything came back: nothing was used.
  const refused = usage.begin({ ...CALL, inputChars: 400 });
  refused.end('error');
  assert.deepEqual([rowsOf(usage).at(-1).input_tokens, rowsOf(usage).at(-1).output_tokens, rowsOf(usage).at(-1).cost], [0, 0, 0]);

  // While it runs the row already holds what arrived.
  const running = usage.begin({ ...CALL, inputChars: 8 });
  running.text('12345678');
  assert.deepEqual([rowsOf(usage).at(-1).outcome, rowsOf(usage).at(-1).output_tokens, rowsOf(usage).at(-1).estimated], ['running', 2, 1]);
  running.end('ok');
  assert.equal(estimateTokens(0), 0);
  assert.equal(estimateTokens(9), 3);
});

test('the report sums by day, provider and model; unpriced calls are never counted as free', (t) => {
  const { usage } = store(t);
  const calls = [
    { provider: 'openai', model: 'a', rates: RATES, counts: { input: 1000000, output: 0 } },
    { provider: 'openai', model: 'b', rates: null, counts: { input: 10, output: 10 } },
    { provider: 'google', model: 'a', rates: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0 }, counts: { input: 5, output: 5 } },
    { provider: 'google', model: 'a', rates: RATES, counts: {} },
  ];
  for (const { counts, ...call } of calls) {
    const record = usage.begin({ ...call, currency: 'USD', inputChars: 4 });
    record.text('abcd');
    record.counts(counts);
    record.end('ok');
  }
  const today = localDay();
  const byModel = usage.summary({ group: 'model' });
  assert.deepEqual(byModel.rows, [
    { key: 'google/a', input_tokens: 6, output_tokens: 6, cost: 0.000018, priced: true, estimated: true },
    { key: 'openai/a', input_tokens: 1000000, output_tokens: 0, cost: 3, priced: true, estimated: false },
    { key: 'openai/b', input_tokens: 10, output_tokens: 10, cost: null, priced: false, estimated: false },
  ]);
  assert.deepEqual(byModel.total, { input_tokens: 1000016, output_tokens: 16, cost: 3.000018, priced: false, estimated: true });
  assert.deepEqual(usage.summary({ group: 'provider' }).rows.map((row) => [row.key, row.priced]), [['google', true], ['openai', false]]);
  assert.deepEqual(usage.summary({ from: today, to: today }).rows.map((row) => row.key), [today]);
  assert.deepEqual(usage.summary({ to: '2000-01-01' }), {
    rows: [], total: { input_tokens: 0, output_tokens: 0, cost: 0, priced: true, estimated: false },
  });
  // Only priced calls count as spent.
  assert.deepEqual(usage.spent(), { day: 3.000018, month: 3.000018 });
});

test('report parameters: real dates only, in order', () => {
  const cases = [
    ['2026-05-14', true], ['2024-02-29', true], ['2026-02-29', false], ['2026-13-01', false],
    ['2026-5-14', false], ['20260514', false], ['2026-05-14T00:00', false], ['', false],
  ];
  for (const [text, valid] of cases) assert.equal(isDate(text), valid, text);
  assert.deepEqual(dateRange(new URLSearchParams('from=2026-01-01&to=2026-01-31')), { from: '2026-01-01', to: '2026-01-31' });
  assert.deepEqual(dateRange(new URLSearchParams('')), {});
  for (const query of ['from=2026-02-01&to=2026-01-01', 'from=yesterday', 'to=2026-01-01&to=2026-01-02']) {
    assert.throws(() => dateRange(new URLSearchParams(query)), (error) => error.code === 'ERR_INVALID_DATE', query);
  }
});

test('export cells that a spreadsheet would run as a formula are made text', () => {
  const cases = [
    ['=HYPERLINK("http://x")', '"\'=HYPERLINK(""http://x"")"'],
    ['+1', "'+1"],
    ['-conversation', "'-conversation"],
    ['@SUM(A1)', "'@SUM(A1)"],
    ['\tx', "'\tx"],
    ['plain', 'plain'],
    ['a,b', '"a,b"'],
    [12, '12'],
    [0.25, '0.25'],
    [null, ''],
  ];
  for (const [value, cell] of cases) assert.equal(csvCell(value), cell, String(value));
  assert.equal(csvOf([]).split('\r\n')[0].split(',')[0], 'time');
});

// A response as the hub uses one: written to, closed by its client.
class FakeResponse extends EventEmitter {
  constructor() {
    super();
    this.text = '';
    this.status = null;
    this.destroyed = false;
    this.writableLength = 0;
  }

  writeHead(status) {
    this.status = status;
  }

  write(text) {
    this.text += text;
    return true;
  }

  destroy() {
    this.destroyed = true;
    this.emit('close');
  }
}

async function until(condition, what, timeoutMs = 5000) {
  const deadline = performance.now() + timeoutMs;
  while (!condition()) {
    if (performance.now() >= deadline) throw new Error(`${what}: not within ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

test('the event hub: events to every subscriber, a heartbeat, a bounded number, gone when closed', async () => {
  const hub = new EventHub({ heartbeatMs: 20, maxSubscribers: 2 });
  const [a, b, c] = [new FakeResponse(), new FakeResponse(), new FakeResponse()];
  hub.subscribe(a);
  hub.subscribe(b);
  assert.throws(() => hub.subscribe(c), (error) => error.code === 'ERR_TOO_MANY_SUBSCRIBERS' && error.status === 503);
  hub.publish('reply-finished', { conversation: 'c1', title: 't', firstLine: 'f' });
  for (const res of [a, b]) {
    assert.equal(res.status, 200);
    assert.match(res.text, /event: reply-finished\ndata: \{"conversation":"c1","title":"t","firstLine":"f"\}\n\n/);
  }
  await until(() => a.text.includes(': keep-alive\n\n'), 'a heartbeat');
  a.emit('close');
  assert.equal(hub.size, 1);
  hub.subscribe(c);
  hub.publish('resumed', {});
  assert.ok(!a.text.includes('resumed') && c.text.includes('event: resumed'));
  // A subscriber that reads nothing any more is let go.
  b.writableLength = 2 * 1024 * 1024;
  hub.publish('resumed', {});
  assert.ok(b.destroyed);
  hub.close();
  assert.equal(hub.size, 0);
});

test('the spending cap: notices once per period, a pause, one turn let through, resumed when raised', (t) => {
  const { usage } = store(t);
  const published = [];
  const settings = { caps: { day: 1, month: null }, currency: 'EUR' };
  const cap = new SpendingCap({ usage, events: { publish: (name, data) => published.push([name, data]) }, settings: () => settings });
  t.after(() => cap.close());
  const spend = (amount) => {
    const call = usage.begin({ provider: 'p', model: 'm', rates: { input: amount, output: 0, cacheRead: 0, cacheWrite: 0 }, currency: 'EUR' });
    call.counts({ input: 1000000, output: 0 });
    call.end('ok');
    cap.check();
  };
  spend(0.5);
  assert.deepEqual(published, []);
  spend(0.3);
  spend(0.05);
  assert.deepEqual(published, [['usage-threshold', { period: 'day', percent: 80, spent: 0.8, cap: 1, currency: 'EUR' }]]);
  cap.admit();
  spend(0.2);
  assert.deepEqual(published.slice(1), [
    ['usage-threshold', { period: 'day', percent: 100, spent: 1.05, cap: 1, currency: 'EUR' }],
    ['paused', { period: 'day', spent: 1.05, cap: 1, currency: 'EUR' }],
  ]);
  const refusal = (error) => error.code === 'ERR_SPENDING_CAP' && error.status === 409 &&
    JSON.stringify(error.details) === JSON.stringify({ period: 'day', cap: 1, spent: 1.05, currency: 'EUR' });
  assert.throws(() => cap.admit(), refusal);
  cap.allowOnce();
  cap.admit();
  assert.throws(() => cap.admit(), refusal);
  assert.deepEqual(cap.state(), { paused: true, period: 'day', spent: { day: 1.05, month: 1.05 }, cap: { day: 1, month: null }, currency: 'EUR' });

  settings.caps = { day: 2, month: null };
  cap.check();
  assert.deepEqual(published.at(-1), ['resumed', {}]);
  cap.admit();
  // The notices of a cap already given are not given again for it.
  const before = published.length;
  settings.caps = { day: 1, month: null };
  cap.check();
  assert.deepEqual(published.slice(before), [['paused', { period: 'day', spent: 1.05, cap: 1, currency: 'EUR' }]]);
});
