// Calls of days gone by, written straight into the usage record of a
// running gateway, for the usage page's tests and pictures: a real chat
// can only make calls of today. SQLite lets the test's connection write
// beside the gateway's (the record is in WAL mode, with a busy timeout).

import path from 'node:path';
import { DatabaseSync } from 'node:sqlite';
import { localDay, USAGE_FILE } from '../src/usage.mjs';

// The local date `count` days before today (after it, for a negative count).
export function daysAgo(count, from = new Date()) {
  const date = new Date(from.getFullYear(), from.getMonth(), from.getDate() - count);
  return localDay(date);
}

// `calls` as {day, provider, model, input, output, cost (null: unpriced),
// estimated, outcome}; `folder` the data folder of gatewayWith.
export function seedCalls(folder, calls, currency = 'USD') {
  const db = new DatabaseSync(path.join(folder, '.kestrune', USAGE_FILE));
  try {
    db.exec('PRAGMA busy_timeout = 2000');
    const insert = db.prepare(`INSERT INTO calls (time, day, conversation, provider, model, input_tokens, output_tokens,
      estimated, outcome, cost, priced, currency, ended) VALUES (?, ?, 'seeded-calls', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`);
    db.exec('BEGIN');
    for (const call of calls) {
      const time = `${call.day}T12:00:00.000Z`;
      insert.run(time, call.day, call.provider, call.model, call.input ?? 1000, call.output ?? 200, call.estimated ? 1 : 0,
        call.outcome ?? 'ok', call.cost ?? null, call.cost === null || call.cost === undefined ? 0 : 1, currency, time);
    }
    db.exec('COMMIT');
  } finally {
    db.close();
  }
}
