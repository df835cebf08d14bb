// Time limits on provider calls. The provider libraries wait up to five
// minutes per attempt and retry, so a provider that accepts the connection
// and then stays silent would hold the user for ten minutes or more. Every
// call here gets two limits of its own instead: one until the provider's
// answer begins (its status line and headers), and one for silence between
// pieces of the answer once it has begun.
//
// The limits are kept at the level of the HTTP exchange, through the fetch
// function each library accepts, so that they count bytes rather than text:
// a provider that sends keep-alive events is not silent. Which chat turn a
// fetch belongs to is found through AsyncLocalStorage, since one library
// client serves many turns.
//
// The same fetch notes what the provider says about the exchange that the
// libraries would hide or misname: a rate limit with the wait it asks for,
// and an error it reports inside an answer begun with a success status.

import { AsyncLocalStorage } from 'node:async_hooks';
import { isEventStream, streamErrorReader } from './providers/stream-errors.mjs';

export const DEFAULT_LIMITS = Object.freeze({ firstByteSeconds: 40, idleSeconds: 30 });

// "models.timeouts" of kestrune.json: {"firstByteSeconds": n, "idleSeconds": n}.
// Returns the limits, or a text naming what is wrong.
export function parseLimits(raw) {
  if (raw === undefined) return { limits: { ...DEFAULT_LIMITS } };
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) {
    return { problem: '"models.timeouts" must be an object' };
  }
  const limits = { ...DEFAULT_LIMITS };
  for (const name of Object.keys(DEFAULT_LIMITS)) {
    if (raw[name] === undefined) continue;
    const value = raw[name];
    if (typeof value !== 'number' || !Number.isFinite(value) || value <= 0 || value > 3600) {
      return { problem: `"models.timeouts.${name}" must be a number of seconds above 0 and at most 3600` };
    }
    limits[name] = value;
  }
  return { limits };
}

// Seconds as the user reads them: "40 s", "0.5 s".
export function secondsText(seconds) {
  return `${Number(seconds.toFixed(2))} s`;
}

// The wait a provider's refusal asks for, in whole seconds: from
// "Retry-After" (seconds, or an HTTP date) or the "retry-after-ms" some
// providers add; null when it names none. A wait already over counts as one
// second, so that the user is never told to wait nothing.
export function retryAfterSeconds(headers, now = Date.now()) {
  let ms = null;
  const exact = String(headers.get('retry-after-ms') ?? '').trim();
  if (/^\d+(\.\d+)?$/.test(exact)) ms = Number(exact);
  const said = String(headers.get('retry-after') ?? '').trim();
  if (ms === null && /^\d+(\.\d+)?$/.test(said)) ms = Number(said) * 1000;
  else if (ms === null && said !== '' && Number.isFinite(Date.parse(said))) ms = Date.parse(said) - now;
  if (ms === null || !Number.isFinite(ms)) return null;
  return Math.max(1, Math.ceil(ms / 1000));
}

// How often a streamed turn tells the user it is still waiting for the
// provider: soon enough to be seen well before the first-byte limit.
export function waitingNoticeSeconds(limits) {
  return Math.min(3, limits.firstByteSeconds / 3);
}

// One chat turn's watch over its provider exchanges. `signal` aborts the
// library call when a limit runs out or the user stops; `expired` then names
// the limit ("first-byte" or "idle"), and `answered` tells whether the
// provider had begun its answer with a success status. `rateLimit` is set
// ({seconds}, null when it named no wait) once the provider refused with
// 429, `reported` ({message, kind}) once it sent an error inside its answer.
export class ProviderWatch {
  constructor(limits, userSignal) {
    this.limits = limits;
    this.controller = new AbortController();
    this.signal = userSignal ? AbortSignal.any([userSignal, this.controller.signal]) : this.controller.signal;
    this.expired = null;
    this.answered = false;
    this.rateLimit = null;
    this.reported = null;
    this.timer = null;
  }

  arm(kind, seconds) {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.expired = kind;
      this.controller.abort(new Error(`provider ${kind} limit`));
    }, seconds * 1000);
    this.timer.unref?.();
  }

  requestSent() {
    this.answered = false;
    this.arm('first-byte', this.limits.firstByteSeconds);
  }

  responseBegan(status) {
    this.answered = status >= 200 && status < 300;
    this.arm('idle', this.limits.idleSeconds);
  }

  dataArrived() {
    if (!this.expired) this.arm('idle', this.limits.idleSeconds);
  }

  finish() {
    clearTimeout(this.timer);
    this.timer = null;
  }
}

const current = new AsyncLocalStorage();

// Runs `body` (which makes the library calls) under `watch`.
export function withWatch(watch, body) {
  return current.run(watch, body);
}

// A fetch for the provider libraries that reports to the watch of the turn
// it runs in. Outside a turn it is plain fetch.
export function watchedFetch(base = globalThis.fetch) {
  return async (input, init) => {
    const watch = current.getStore();
    if (!watch) return base(input, init);
    watch.requestSent();
    const signal = init?.signal ? AbortSignal.any([init.signal, watch.signal]) : watch.signal;
    let response;
    try {
      response = await base(input, { ...init, signal });
    } catch (error) {
      watch.finish();
      throw error;
    }
    watch.responseBegan(response.status);
    let { headers } = response;
    if (response.status === 429) {
      watch.rateLimit ??= { seconds: retryAfterSeconds(headers) };
      // The OpenAI and Anthropic libraries would sleep through the wait the
      // provider asks for and then ask again, while the idle limit runs on
      // and ends the turn as a silent provider. The user is better told at
      // once, and how long to wait; both libraries take this header of
      // their own APIs as the word not to retry.
      headers = new Headers(headers);
      headers.set('x-should-retry', 'false');
    }
    const shape = { status: response.status, statusText: response.statusText, headers };
    if (!response.body) {
      watch.finish();
      return headers === response.headers ? response : new Response(null, shape);
    }
    const reader = response.ok && isEventStream(headers)
      ? streamErrorReader((report) => { watch.reported ??= report; })
      : null;
    const counted = response.body.pipeThrough(new TransformStream({
      transform(chunk, controller) {
        watch.dataArrived();
        reader?.push(chunk);
        controller.enqueue(chunk);
      },
      flush() {
        reader?.end();
        watch.finish();
      },
    }));
    return new Response(counted, shape);
  };
}
