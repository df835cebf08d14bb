// Time limits on provider calls. A provider that accepts the connection and
// then stays silent would otherwise hold the user for as long as the
// connection lasts. Every call gets two limits instead: one until the
// provider's answer begins (its status line and headers), and one for
// silence between pieces of the answer once it has begun. They count bytes
// rather than text, so a provider that sends keep-alive events is not
// silent.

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
// providers add (`headers` as Node.js gives them, named in lower case);
// null when it names none. A wait already over counts as one second, so
// that the user is never told to wait nothing.
export function retryAfterSeconds(headers, now = Date.now()) {
  let ms = null;
  const exact = String(headers['retry-after-ms'] ?? '').trim();
  if (/^\d+(\.\d+)?$/.test(exact)) ms = Number(exact);
  const said = String(headers['retry-after'] ?? '').trim();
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
// provider call when a limit runs out or the user stops; `expired` then names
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
