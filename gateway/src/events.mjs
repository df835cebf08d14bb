// The gateway's own news as Server-Sent Events on GET /api/events, for the
// desktop programs to show without polling: an answer finished or failed,
// spending reached a share of its cap, new chats paused or resumed.
//
//   reply-finished   {conversation, title, firstLine}
//   reply-failed     {conversation, code, reason}
//   usage-threshold  {period, percent, spent, cap, currency}
//   paused           {period, spent, cap, currency}  (also to a program
//                    that connects while paused)
//   resumed          {}
//
// A comment line goes out every so often, so that proxies and the programs'
// own timeouts do not take a quiet stream for a dead one.

import { gatewayError } from './errors.mjs';
import { pauseOf } from './spending.mjs';

export const HEARTBEAT_MS = 25000;
// Each window of the desktop programs holds one; a few more are spare.
export const MAX_SUBSCRIBERS = 16;
// A subscriber that stops reading is let go rather than buffered without end.
const MAX_BACKLOG_BYTES = 1024 * 1024;

export class EventHub {
  constructor({ heartbeatMs = HEARTBEAT_MS, maxSubscribers = MAX_SUBSCRIBERS } = {}) {
    this.heartbeatMs = heartbeatMs;
    this.maxSubscribers = maxSubscribers;
    this.subscribers = new Set();
    this.timer = null;
  }

  get size() {
    return this.subscribers.size;
  }

  // Takes over `res` as a stream of events until its client goes away.
  // Throws ERR_TOO_MANY_SUBSCRIBERS when the gateway holds enough of them.
  subscribe(res) {
    if (this.subscribers.size >= this.maxSubscribers) throw gatewayError('ERR_TOO_MANY_SUBSCRIBERS');
    res.writeHead(200, {
      'Content-Type': 'text/event-stream; charset=utf-8',
      'Cache-Control': 'no-store',
      'X-Accel-Buffering': 'no',
    });
    // The first line tells the client the stream is open, before any news.
    res.write(': connected\n\n');
    this.subscribers.add(res);
    res.on('close', () => this.drop(res));
    if (!this.timer) {
      this.timer = setInterval(() => this.beat(), this.heartbeatMs);
      this.timer.unref();
    }
  }

  drop(res) {
    if (!this.subscribers.delete(res)) return;
    if (!res.destroyed) res.destroy();
    if (this.subscribers.size === 0 && this.timer) {
      clearInterval(this.timer);
      this.timer = null;
    }
  }

  write(text) {
    for (const res of this.subscribers) {
      if (res.writableLength > MAX_BACKLOG_BYTES) this.drop(res);
      else res.write(text);
    }
  }

  beat() {
    this.write(': keep-alive\n\n');
  }

  publish(name, data) {
    if (this.subscribers.size === 0) return;
    this.write(eventText(name, data));
  }

  // To one subscriber only: what the others heard when it happened.
  tell(res, name, data) {
    if (this.subscribers.has(res)) res.write(eventText(name, data));
  }

  close() {
    for (const res of [...this.subscribers]) this.drop(res);
  }
}

function eventText(name, data) {
  return `event: ${name}\ndata: ${JSON.stringify(data)}\n\n`;
}

// The route's handler. A program that connects while new chats are paused
// is told so, and hears the spending notices no one was listening for.
export function eventStream({ events, spending }, { res }) {
  events.subscribe(res);
  const wasPaused = spending.paused;
  const state = spending.check();
  // A pause that begins in check() was published to every subscriber.
  if (wasPaused && state.paused) events.tell(res, 'paused', pauseOf(state));
}
