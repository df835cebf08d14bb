// The usage record and the spending cap over HTTP: the report, the export
// for a spreadsheet, the cap's state, and the one turn let through a pause.

import { gatewayError } from './errors.mjs';
import { send, sendJson } from './reply.mjs';
import { GROUP_NAMES } from './usage.mjs';

// A real calendar date written YYYY-MM-DD: "2026-02-30" is none.
export function isDate(text) {
  if (typeof text !== 'string' || !/^\d{4}-\d{2}-\d{2}$/.test(text)) return false;
  const date = new Date(`${text}T00:00:00Z`);
  return !Number.isNaN(date.getTime()) && date.toISOString().slice(0, 10) === text;
}

// "from" and "to" of the query, either left out for an open end; each
// given once at most.
export function dateRange(searchParams) {
  const range = {};
  for (const name of ['from', 'to']) {
    const values = searchParams.getAll(name);
    if (values.length === 0) continue;
    if (values.length > 1 || !isDate(values[0])) throw gatewayError('ERR_INVALID_DATE');
    range[name] = values[0];
  }
  if (range.from && range.to && range.from > range.to) throw gatewayError('ERR_INVALID_DATE');
  return range;
}

function usageRecord(usage) {
  if (usage.problem) throw gatewayError('ERR_INTERNAL', `the usage record cannot be read: ${usage.problem}`);
  return usage;
}

// GET /api/usage?from&to&group: the totals by day, provider or model.
export function usageReport({ usage, config }, { res, url }) {
  const range = dateRange(url.searchParams);
  const groups = url.searchParams.getAll('group');
  if (groups.length > 1 || (groups.length === 1 && !GROUP_NAMES.includes(groups[0]))) throw gatewayError('ERR_INVALID_GROUP');
  const { rows, total } = usageRecord(usage).summary({ ...range, group: groups[0] ?? 'day' });
  sendJson(res, 200, { currency: config.currency, rows, total });
}

const CSV_COLUMNS = Object.freeze([
  'time', 'conversation', 'provider', 'model', 'input_tokens', 'output_tokens', 'cached_tokens', 'cache_write_tokens',
  'reasoning_tokens', 'estimated', 'outcome', 'cost', 'priced', 'currency',
]);

// A spreadsheet runs a cell that begins like a formula; such a cell is
// made text by a leading apostrophe. Names come from the configuration and
// ids from the chat's clients, so any of them may begin that way.
export function csvCell(value) {
  if (value === null || value === undefined) return '';
  let text = String(value);
  if (/^[=+\-@\t\r]/.test(text)) text = `'${text}`;
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

export function csvOf(calls) {
  const lines = [CSV_COLUMNS.join(',')];
  for (const call of calls) lines.push(CSV_COLUMNS.map((column) => csvCell(call[column])).join(','));
  return `${lines.join('\r\n')}\r\n`;
}

// GET /api/usage.csv?from&to: one line per call.
export function usageExport({ usage }, { res, url }) {
  const range = dateRange(url.searchParams);
  const name = `usage-${range.from ?? 'start'}-to-${range.to ?? 'now'}.csv`;
  send(res, 200, csvOf(usageRecord(usage).calls(range)), {
    'Content-Type': 'text/csv; charset=utf-8',
    'Content-Disposition': `attachment; filename="${name}"`,
    'Cache-Control': 'no-store',
    'X-Content-Type-Options': 'nosniff',
  });
}

// GET /api/usage/state
export function spendingState({ spending }, { res }) {
  sendJson(res, 200, spending.state());
}

// POST /api/usage/allow-once: one more turn, though a cap is reached.
export function allowOnce({ spending }, { res }) {
  sendJson(res, 200, { allowed: true, ...spending.allowOnce() });
}
