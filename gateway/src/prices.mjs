// What a provider call costs. Corvane writes the catalog's prices into each
// model of kestrune.json as "cost": {input, output, cacheRead, cacheWrite},
// each per million tokens in the configuration's currency. A model without
// prices is unpriced: its calls are recorded with their tokens, and their
// cost is unknown rather than nothing, so a report never shows a paid model
// as free. A model written with prices of zero (a local model, the demo) is
// free, and known to be.

export const DEFAULT_CURRENCY = 'USD';

const PER = 1_000_000;

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function price(value) {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : undefined;
}

// The rates of a model entry, or null when it has none it can be priced
// by. Cached tokens are read at the input rate when the model names no rate
// of its own for them, which errs on the side of a higher cost.
export function ratesOf(entry) {
  const cost = entry?.cost;
  if (!isObject(cost)) return null;
  const input = price(cost.input);
  const output = price(cost.output);
  if (input === undefined || output === undefined) return null;
  return {
    input,
    output,
    cacheRead: price(cost.cacheRead) ?? input,
    cacheWrite: price(cost.cacheWrite) ?? input,
  };
}

// `tokens` as recorded: `input` all the tokens of the question, of which
// `cached` were read from the provider's cache and `cacheWrite` written to
// it; `output` all of the answer, reasoning included. Null without rates.
export function costOf(tokens, rates) {
  if (!rates) return null;
  const cached = tokens.cached ?? 0;
  const written = tokens.cacheWrite ?? 0;
  const plain = Math.max(0, (tokens.input ?? 0) - cached - written);
  const total = plain * rates.input + cached * rates.cacheRead + written * rates.cacheWrite + (tokens.output ?? 0) * rates.output;
  return roundCost(total / PER);
}

// Sums of many small costs gather binary noise ("0.30000000000000004");
// nothing is priced finer than this.
export function roundCost(value) {
  return value === null ? null : Math.round(value * 1e10) / 1e10;
}

// "currency" at the top of kestrune.json, or in "models"; the top one wins.
export function parseCurrency(top, inModels) {
  const raw = top ?? inModels;
  if (raw === undefined) return { currency: DEFAULT_CURRENCY };
  if (typeof raw !== 'string' || !/^[A-Za-z]{3}$/.test(raw)) {
    return { problem: '"currency" must be a three-letter currency code such as "USD" or "EUR"' };
  }
  return { currency: raw.toUpperCase() };
}

// "usage": {"dailyCap": n, "monthlyCap": n} in the currency; a cap left out
// is no cap. Zero is no cap the user could mean: it would stop every chat.
export function parseSpendingCaps(raw) {
  const caps = { day: null, month: null };
  if (raw === undefined) return { caps };
  if (!isObject(raw)) return { problem: '"usage" must be an object' };
  for (const [name, period] of [['dailyCap', 'day'], ['monthlyCap', 'month']]) {
    const value = raw[name];
    if (value === undefined || value === null) continue;
    if (typeof value !== 'number' || !Number.isFinite(value) || value <= 0) {
      return { problem: `"usage.${name}" must be an amount above 0 in the configured currency` };
    }
    caps[period] = value;
  }
  return { caps };
}
