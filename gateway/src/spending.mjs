// The spending cap: "usage": {"dailyCap", "monthlyCap"} of kestrune.json,
// in the configured currency. Only priced calls count; a model without
// prices cannot be held to a cap in money.
//
// At 80 % and 100 % of a period's cap the programs are told once per
// period; at 100 % new turns are also refused until the period ends, the
// cap is raised, or the user lets one more turn through. A notice counts as
// given only once a program was listening for it: one that connects late
// (a slow start, a stream cut and opened again) still hears it. An answer already under way is not
// cut: the cap decides whether a turn may begin, not when it ends.

import { gatewayError } from './errors.mjs';
import { DEFAULT_CURRENCY, roundCost } from './prices.mjs';
import { localDay } from './usage.mjs';

export const PERIODS = Object.freeze(['day', 'month']);
const NOTICES = Object.freeze([80, 100]);
// A new day (or month) ends a pause without any call to notice it.
const RECHECK_MS = 60 * 1000;

function periodKey(period, date) {
  const day = localDay(date);
  return period === 'day' ? day : day.slice(0, 7);
}

// Whether `spent` has reached `percent` of `cap`, without the binary noise
// of summed prices deciding it.
function reached(spent, cap, percent) {
  return Math.round(spent * 1e8) >= Math.round(cap * percent * 1e6);
}

// What the 'paused' event tells of a state that is paused.
export function pauseOf(state) {
  return { period: state.period, spent: state.spent[state.period], cap: state.cap[state.period], currency: state.currency };
}

export class SpendingCap {
  // `usage` the record, `events` the hub the notices go to, `settings` a
  // function giving the configuration in force ({caps, currency}).
  constructor({ usage, events, settings, now = () => new Date() }) {
    this.usage = usage;
    this.events = events;
    this.settings = settings;
    this.now = now;
    this.allowance = 0;
    this.paused = this.state().paused;
    this.timer = setInterval(() => this.check(), RECHECK_MS);
    this.timer.unref();
  }

  // {paused, period, spent: {day, month}, cap: {day, month}, currency};
  // `period` names the cap reached (the month's when both are, since it
  // lasts longer), null while none is.
  state() {
    const { caps = {}, currency = DEFAULT_CURRENCY } = this.settings();
    const spent = this.usage.spent(this.now());
    const cap = { day: caps.day ?? null, month: caps.month ?? null };
    const over = [...PERIODS].reverse().find((period) => cap[period] !== null && reached(spent[period], cap[period], 100));
    return { paused: over !== undefined, period: over ?? null, spent, cap, currency };
  }

  // Called before a turn asks its provider: throws ERR_SPENDING_CAP while a
  // cap is reached, unless the user let this one turn through.
  admit() {
    const state = this.check();
    if (!state.paused) return;
    if (this.allowance > 0) {
      this.allowance -= 1;
      return;
    }
    const { period, spent, cap, currency } = state;
    const error = gatewayError('ERR_SPENDING_CAP', `the ${period === 'day' ? 'daily' : 'monthly'} spending cap of ` +
      `${cap[period]} ${currency} is reached (${roundCost(spent[period])} ${currency} spent); new chats are paused until ` +
      `the ${period === 'day' ? 'day' : 'month'} ends or the cap ("usage.${period === 'day' ? 'dailyCap' : 'monthlyCap'}" ` +
      'in kestrune.json) is raised');
    error.details = { period, cap: cap[period], spent: spent[period], currency };
    throw error;
  }

  // One more turn may begin while paused.
  allowOnce() {
    this.allowance = 1;
    return this.state();
  }

  // Looks at the spending after a change (a call ended, the configuration
  // changed, time went on) and tells what is new: each notice once per
  // period and cap, and a pause beginning or ending.
  check() {
    const state = this.state();
    const date = this.now();
    for (const period of PERIODS) {
      const cap = state.cap[period];
      if (cap === null) continue;
      for (const percent of NOTICES) {
        if (!reached(state.spent[period], cap, percent)) continue;
        if (this.events.size === 0) continue;
        if (!this.usage.firstNotice(period, periodKey(period, date), percent, cap)) continue;
        this.events.publish('usage-threshold', { period, percent, spent: state.spent[period], cap, currency: state.currency });
      }
    }
    if (state.paused !== this.paused) {
      this.paused = state.paused;
      if (state.paused) {
        this.events.publish('paused', pauseOf(state));
      } else {
        // A pass the user gave for one paused turn is not carried over
        // into the next pause.
        this.allowance = 0;
        this.events.publish('resumed', {});
      }
    }
    return state;
  }

  close() {
    clearInterval(this.timer);
  }
}
