// The usage record: one row per provider call in usage.db, an SQLite file
// in the gateway's state folder, owner-only. A row is written when the call
// starts and kept up to date while the answer streams, so a gateway that is
// killed mid-answer still leaves what the call had cost so far; at the next
// start such a row is marked "cut". No message text is ever stored: the
// rows hold counts, names and money only.
//
// The counts are the provider's own where it reports them. Where it does
// not, or the answer ended before its final report, they are estimated
// from the text's length and the row says so.

import { AsyncLocalStorage } from 'node:async_hooks';
import fs from 'node:fs';
import path from 'node:path';
import { DatabaseSync } from 'node:sqlite';
import { costOf, roundCost } from './prices.mjs';

export const USAGE_FILE = 'usage.db';

// The calls are begun deep inside a turn, by the provider code; the turn
// wants their figures for the line under its answer. Rather than hand a
// record back up through every layer, a turn names who is to hear of the
// calls made while it runs.
const callWatchers = new AsyncLocalStorage();

// Runs `action` with `onCall` told of every call begun within it, each as
// its CallRecord.
export function watchCalls(onCall, action) {
  return callWatchers.run(onCall, action);
}

// What one token stands for on average in the languages chats are held in;
// an estimate only needs to be the right size.
const CHARS_PER_TOKEN = 4;

export function estimateTokens(chars) {
  return Math.ceil(Math.max(0, chars) / CHARS_PER_TOKEN);
}

// The caps and the reports count by the user's own calendar, so each row
// keeps the local date it was made on beside its exact time.
export function localDay(date = new Date()) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// Each step takes the file from the version before it to its own; a file
// of any older version is brought up to date one step at a time, in one
// transaction per step, so a step that fails leaves the version before it.
export const MIGRATIONS = Object.freeze([
  // 1: the calls.
  (db) => db.exec(`
    CREATE TABLE calls (
      id INTEGER PRIMARY KEY,
      time TEXT NOT NULL,
      day TEXT NOT NULL,
      conversation TEXT,
      provider TEXT NOT NULL,
      model TEXT NOT NULL,
      input_tokens INTEGER NOT NULL DEFAULT 0,
      output_tokens INTEGER NOT NULL DEFAULT 0,
      cached_tokens INTEGER,
      reasoning_tokens INTEGER,
      estimated INTEGER NOT NULL DEFAULT 0,
      outcome TEXT NOT NULL,
      cost REAL,
      priced INTEGER NOT NULL DEFAULT 0,
      currency TEXT NOT NULL
    );
    CREATE INDEX calls_by_day ON calls (day);
  `),
  // 2: tokens written to the provider's cache, which some providers charge
  // apart; when the call ended; and the spending notices already given, so
  // that a restart does not give them again.
  (db) => db.exec(`
    ALTER TABLE calls ADD COLUMN cache_write_tokens INTEGER;
    ALTER TABLE calls ADD COLUMN ended TEXT;
    CREATE TABLE notices (
      period TEXT NOT NULL,
      key TEXT NOT NULL,
      percent INTEGER NOT NULL,
      cap REAL NOT NULL,
      time TEXT NOT NULL,
      PRIMARY KEY (period, key, percent, cap)
    );
  `),
]);

export const SCHEMA_VERSION = MIGRATIONS.length;

// Brings `db` to SCHEMA_VERSION; returns the version it found. A file
// written by a newer gateway is left alone: its rows may mean more than
// this one knows.
export function migrate(db) {
  const found = db.prepare('PRAGMA user_version').get().user_version;
  if (found > SCHEMA_VERSION) {
    throw new Error(`the usage record has version ${found}, newer than this gateway's ${SCHEMA_VERSION}`);
  }
  for (let version = found; version < SCHEMA_VERSION; version++) {
    db.exec('BEGIN IMMEDIATE');
    try {
      MIGRATIONS[version](db);
      db.exec(`PRAGMA user_version = ${version + 1}`);
      db.exec('COMMIT');
    } catch (error) {
      db.exec('ROLLBACK');
      throw error;
    }
  }
  return found;
}

const GROUPS = Object.freeze({
  day: 'day',
  provider: 'provider',
  model: "provider || '/' || model",
  // The stacked chart of the usage page wants each day's cost by provider.
  'day-provider': "day || '/' || provider",
});

export const GROUP_NAMES = Object.freeze(Object.keys(GROUPS));

const FIGURES = `
  COALESCE(SUM(input_tokens), 0) AS input_tokens,
  COALESCE(SUM(output_tokens), 0) AS output_tokens,
  SUM(CASE WHEN priced = 1 THEN cost END) AS cost,
  COALESCE(MIN(priced), 1) AS priced,
  COALESCE(MAX(estimated), 0) AS estimated,
  COUNT(*) AS calls,
  COALESCE(SUM(CASE WHEN priced = 0 THEN 1 ELSE 0 END), 0) AS unpriced_calls`;

function figures(row) {
  return {
    input_tokens: row.input_tokens,
    output_tokens: row.output_tokens,
    cost: row.calls === 0 ? 0 : roundCost(row.cost ?? null),
    priced: row.priced === 1,
    estimated: row.estimated === 1,
  };
}

// The calls behind a row and how many of them had no price: the usage page
// says how many calls its totals leave out. Only the newest grouping carries
// them, so the answers the other groupings have always given stay as they are.
function callCounts(row) {
  return { calls: row.calls, unpriced_calls: row.unpriced_calls };
}

// The bounds of a report: dates as YYYY-MM-DD, either open.
function bounds(from, to) {
  return [from ?? '0000-00-00', to ?? '9999-99-99'];
}

export class UsageStore {
  // Opens (and makes, or brings up to date) the record in `folder`. A
  // record that cannot be used costs the gateway its usage figures, never
  // its chats: the store then records nothing and says why.
  static open(folder, log = () => {}) {
    const file = path.join(folder, USAGE_FILE);
    try {
      return new UsageStore(file, log);
    } catch (error) {
      log(`error: the usage record ${file} cannot be used, so no usage is recorded: ${error.message}`);
      return new UsageStore(null, log, error.message);
    }
  }

  constructor(file, log = () => {}, problem = null) {
    this.file = file;
    this.log = log;
    // Told of every call that ends, with its record (the spending cap
    // looks again then).
    this.onCallEnd = null;
    this.problem = problem;
    this.db = null;
    this.failing = false;
    if (!file) return;
    fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
    // Made owner-only before SQLite opens it; SQLite gives its journal files
    // the same mode.
    fs.closeSync(fs.openSync(file, 'a', 0o600));
    fs.chmodSync(file, 0o600);
    const db = new DatabaseSync(file);
    try {
      db.exec('PRAGMA busy_timeout = 2000');
      db.exec('PRAGMA journal_mode = WAL');
      // With the journal in WAL mode this survives a killed process; only a
      // power cut may lose the last moments.
      db.exec('PRAGMA synchronous = NORMAL');
      // The record is written a row per call and read for a report now and
      // then: a small page cache serves that, where SQLite's default of
      // 2 MiB would stay allocated for the gateway's whole life.
      db.exec('PRAGMA cache_size = -256');
      migrate(db);
      // Calls a killed gateway left running ended with it.
      db.prepare("UPDATE calls SET outcome = 'cut', estimated = 1, ended = COALESCE(ended, ?) WHERE outcome = 'running'")
        .run(new Date().toISOString());
    } catch (error) {
      db.close();
      throw error;
    }
    this.db = db;
    this.statements = {
      insert: db.prepare(`INSERT INTO calls (time, day, conversation, provider, model, input_tokens, output_tokens,
        estimated, outcome, cost, priced, currency) VALUES (?, ?, ?, ?, ?, ?, 0, 1, 'running', ?, ?, ?)`),
      update: db.prepare(`UPDATE calls SET input_tokens = ?, output_tokens = ?, cached_tokens = ?, cache_write_tokens = ?,
        reasoning_tokens = ?, estimated = ?, outcome = ?, cost = ?, ended = ? WHERE id = ?`),
      spentDay: db.prepare('SELECT COALESCE(SUM(cost), 0) AS spent FROM calls WHERE priced = 1 AND day = ?'),
      spentBetween: db.prepare('SELECT COALESCE(SUM(cost), 0) AS spent FROM calls WHERE priced = 1 AND day >= ? AND day <= ?'),
      noticed: db.prepare('SELECT 1 AS yes FROM notices WHERE period = ? AND key = ? AND percent = ? AND cap = ?'),
      notice: db.prepare('INSERT OR IGNORE INTO notices (period, key, percent, cap, time) VALUES (?, ?, ?, ?, ?)'),
      calls: db.prepare(`SELECT time, conversation, provider, model, input_tokens, output_tokens, cached_tokens,
        cache_write_tokens, reasoning_tokens, estimated, outcome, cost, priced, currency
        FROM calls WHERE day >= ? AND day <= ? ORDER BY time, id`),
    };
  }

  // A failed write is told once, not at every piece of an answer; the chat
  // goes on regardless.
  write(what, action) {
    if (!this.db) return undefined;
    try {
      const result = action();
      this.failing = false;
      return result;
    } catch (error) {
      if (!this.failing) this.log(`error: the usage record could not ${what}: ${error.message}`);
      this.failing = true;
      return undefined;
    }
  }

  // A provider call that is about to be made. `inputChars` is the length of
  // everything sent (system prompt and messages), for when the provider
  // does not count it.
  begin({ conversation = null, provider, model, rates, currency, inputChars = 0 }) {
    const record = new CallRecord(this, { conversation, provider, model, rates, currency, inputChars });
    callWatchers.getStore()?.(record);
    return record;
  }

  // {day, month}: the priced spending of the day and month of `date`.
  // A record that cannot be read holds no one's chats back.
  spent(date = new Date()) {
    const day = localDay(date);
    const month = day.slice(0, 7);
    return this.write('read the spending', () => ({
      day: roundCost(this.statements.spentDay.get(day).spent),
      month: roundCost(this.statements.spentBetween.get(`${month}-01`, `${month}-31`).spent),
    })) ?? { day: 0, month: 0 };
  }

  // Whether the notice of `percent` of `cap` was given for the period
  // `key` ("2026-05-14", "2026-05"); marks it given when it was not.
  firstNotice(period, key, percent, cap) {
    if (!this.db) return false;
    return this.write('keep a spending notice', () =>
      this.statements.notice.run(period, key, percent, cap, new Date().toISOString()).changes === 1) ?? false;
  }

  // The report of `from` to `to` (dates, both included) by `group`.
  summary({ from, to, group = 'day' }) {
    const by = GROUPS[group];
    if (!by) throw new Error(`no such grouping: ${group}`);
    if (!this.db) return { rows: [], total: figures({ calls: 0, input_tokens: 0, output_tokens: 0, priced: 1, estimated: 0 }) };
    const range = bounds(from, to);
    const rows = this.db.prepare(`SELECT ${by} AS key, ${FIGURES} FROM calls WHERE day >= ? AND day <= ? GROUP BY 1 ORDER BY 1`)
      .all(...range).map((row) => ({ key: row.key, ...figures(row), ...(group === 'day-provider' ? callCounts(row) : {}) }));
    const total = figures(this.db.prepare(`SELECT ${FIGURES} FROM calls WHERE day >= ? AND day <= ?`).get(...range));
    return { rows, total };
  }

  // Every call of `from` to `to`, oldest first.
  calls({ from, to }) {
    if (!this.db) return [];
    return this.statements.calls.all(...bounds(from, to));
  }

  close() {
    this.db?.close();
    this.db = null;
  }
}

// One provider call's row, from its start to its end.
class CallRecord {
  constructor(store, { conversation, provider, model, rates, currency, inputChars }) {
    this.store = store;
    this.rates = rates;
    this.currency = currency;
    this.inputChars = inputChars;
    this.chars = 0;
    this.reported = {};
    this.outcome = 'running';
    const now = new Date();
    const input = estimateTokens(inputChars);
    this.id = store.write('record a call', () => store.statements.insert.run(
      now.toISOString(), localDay(now), conversation, provider, model, input,
      costOf({ input }, rates), rates ? 1 : 0, currency,
    ).lastInsertRowid);
  }

  // Text of the answer arrived.
  text(piece) {
    this.chars += piece.length;
    this.save();
  }

  // The provider's counts, as far as it has given them; a later report of
  // the same count replaces the earlier one.
  counts(usage) {
    for (const [name, value] of Object.entries(usage)) {
      if (Number.isInteger(value) && value >= 0) this.reported[name] = value;
    }
    this.save();
  }

  // The counts as they stand: the provider's, when it gave them and the
  // call ended well; an estimate where it did not. A call refused before
  // anything came back cost nothing.
  figures() {
    const { reported, outcome } = this;
    const exact = outcome === 'ok' && reported.input !== undefined && reported.output !== undefined;
    if (outcome === 'error' && this.chars === 0 && reported.input === undefined && reported.output === undefined) {
      return { input: 0, output: 0, estimated: false };
    }
    return {
      input: reported.input ?? estimateTokens(this.inputChars),
      output: exact ? reported.output : Math.max(reported.output ?? 0, estimateTokens(this.chars)),
      cached: reported.cached,
      cacheWrite: reported.cacheWrite,
      reasoning: reported.reasoning,
      estimated: !exact,
    };
  }

  // The call as the usage record has it, in the names of the report's
  // rows: what the chat shows under the answer. An unpriced call has no
  // cost rather than a cost of 0.
  report() {
    const tokens = this.figures();
    const priced = Boolean(this.rates);
    return {
      input_tokens: tokens.input,
      output_tokens: tokens.output,
      cost: priced ? costOf(tokens, this.rates) : null,
      priced,
      estimated: tokens.estimated,
      currency: this.currency,
    };
  }

  save() {
    if (this.id === undefined) return;
    const tokens = this.figures();
    const ended = this.outcome === 'running' ? null : new Date().toISOString();
    this.store.write('update a call', () => this.store.statements.update.run(
      tokens.input, tokens.output, tokens.cached ?? null, tokens.cacheWrite ?? null, tokens.reasoning ?? null,
      tokens.estimated ? 1 : 0, this.outcome, costOf(tokens, this.rates), ended, this.id,
    ));
  }

  // "ok", "error", "cut" (the answer broke off) or "stopped" (by the user).
  end(outcome) {
    if (this.outcome !== 'running') return;
    this.outcome = outcome;
    this.save();
    this.store.onCallEnd?.(this);
  }
}
