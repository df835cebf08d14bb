// A headless Chromium driven over its DevTools protocol, for the tests and
// the pictures of the web chat. Chromium runs with a private profile folder
// and ends with the test; every wait is bounded.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const START_TIMEOUT_MS = 20000;
const CALL_TIMEOUT_MS = 15000;

export function chromiumPath() {
  for (const candidate of [process.env.CHROMIUM, '/usr/bin/chromium', '/usr/bin/chromium-browser']) {
    if (candidate && fs.existsSync(candidate)) return candidate;
  }
  throw new Error('Chromium is missing: run ./dev deps');
}

export class Browser {
  static async launch({ width = 900, height = 700 } = {}) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrune-chromium-'));
    const child = spawn(chromiumPath(), [
      '--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run', '--no-default-browser-check',
      '--disable-extensions', '--disable-background-networking', '--disable-sync', '--mute-audio',
      '--remote-debugging-address=127.0.0.1', '--remote-debugging-port=0',
      `--user-data-dir=${profile}`, `--window-size=${width},${height}`, 'about:blank',
    ], { stdio: ['ignore', 'ignore', 'pipe'] });
    const browser = new Browser(child, profile);
    try {
      const endpoint = await new Promise((resolve, reject) => {
        let text = '';
        const timer = setTimeout(() => reject(new Error(`Chromium did not start:\n${text}`)), START_TIMEOUT_MS);
        child.stderr.setEncoding('utf8');
        child.stderr.on('data', (chunk) => {
          text += chunk;
          const match = /DevTools listening on (ws:\/\/127\.0\.0\.1:(\d+)\/\S+)/.exec(text);
          if (match) {
            clearTimeout(timer);
            resolve(Number(match[2]));
          }
        });
        child.on('exit', () => { clearTimeout(timer); reject(new Error(`Chromium ended:\n${text}`)); });
      });
      child.stderr.resume();
      const targets = await (await fetch(`http://127.0.0.1:${endpoint}/json/list`)).json();
      const page = targets.find((t) => t.type === 'page');
      await browser.connect(page.webSocketDebuggerUrl);
      await browser.call('Page.enable');
      await browser.call('Runtime.enable');
      await browser.size(width, height);
    } catch (error) {
      await browser.close();
      throw error;
    }
    return browser;
  }

  constructor(child, profile) {
    this.child = child;
    this.profile = profile;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = [];
  }

  connect(url) {
    return new Promise((resolve, reject) => {
      this.socket = new WebSocket(url);
      this.socket.onopen = () => resolve();
      this.socket.onerror = () => reject(new Error('no DevTools connection'));
      this.socket.onmessage = (event) => {
        const message = JSON.parse(event.data);
        if (message.id && this.pending.has(message.id)) {
          const { resolve: done, reject: fail, timer } = this.pending.get(message.id);
          clearTimeout(timer);
          this.pending.delete(message.id);
          if (message.error) fail(new Error(`${message.error.message}`));
          else done(message.result);
        } else if (message.method) {
          for (const listener of this.listeners) listener(message);
        }
      };
    });
  }

  call(method, params = {}) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${method} took too long`));
      }, CALL_TIMEOUT_MS);
      this.pending.set(id, { resolve, reject, timer });
      this.socket.send(JSON.stringify({ id, method, params }));
    });
  }

  async size(width, height) {
    await this.call('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
  }

  async colorScheme(value) {
    await this.call('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value }] });
  }

  // Script run in every page before the page's own.
  async beforeEachPage(source) {
    await this.call('Page.addScriptToEvaluateOnNewDocument', { source });
  }

  // The next page's load event, or a failure after `timeoutMs`.
  nextLoad(timeoutMs = 20000) {
    return new Promise((resolve, reject) => {
      const listener = (message) => {
        if (message.method === 'Page.loadEventFired') {
          clearTimeout(timer);
          this.listeners = this.listeners.filter((l) => l !== listener);
          resolve();
        }
      };
      const timer = setTimeout(() => {
        this.listeners = this.listeners.filter((l) => l !== listener);
        reject(new Error('no page loaded'));
      }, timeoutMs);
      this.listeners.push(listener);
    });
  }

  async open(url) {
    const loaded = this.nextLoad();
    await this.call('Page.navigate', { url });
    await loaded;
  }

  // Runs a script that takes the page elsewhere (a click on a link) and
  // waits for the next page. The script runs once this evaluation has
  // answered, so that leaving the page cannot cut the answer off.
  async navigateBy(expression) {
    const loaded = this.nextLoad();
    await this.evaluate(`setTimeout(() => { ${expression}; }, 0), true`);
    await loaded;
  }

  async evaluate(expression) {
    const result = await this.call('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (result.exceptionDetails) throw new Error(`page script failed: ${result.exceptionDetails.exception?.description ?? result.exceptionDetails.text}`);
    return result.result.value;
  }

  // Waits until the expression is truthy in the page; returns its value.
  async until(expression, timeoutMs = 10000) {
    const deadline = performance.now() + timeoutMs;
    for (;;) {
      const value = await this.evaluate(expression);
      if (value) return value;
      if (performance.now() >= deadline) throw new Error(`the page never reached: ${expression}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  async type(text) {
    await this.call('Input.insertText', { text });
  }

  async press(key, { shift = false } = {}) {
    const codes = { Enter: 13, Escape: 27, Tab: 9 };
    const base = { key, code: key, windowsVirtualKeyCode: codes[key], modifiers: shift ? 8 : 0 };
    await this.call('Input.dispatchKeyEvent', { type: 'rawKeyDown', ...base });
    if (key === 'Enter') await this.call('Input.dispatchKeyEvent', { type: 'char', ...base, text: '\r' });
    await this.call('Input.dispatchKeyEvent', { type: 'keyUp', ...base });
  }

  async screenshot(file) {
    const { data } = await this.call('Page.captureScreenshot', { format: 'png' });
    fs.writeFileSync(file, Buffer.from(data, 'base64'));
  }

  async close() {
    try {
      this.socket?.close();
    } catch {
      // already closed
    }
    if (this.child.exitCode === null && this.child.signalCode === null) {
      const ended = new Promise((resolve) => this.child.once('exit', resolve));
      this.child.kill('SIGTERM');
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
      await ended;
      clearTimeout(timer);
    }
    // Chromium's helpers may still be writing into the profile for a moment
    // after the browser ended.
    fs.rmSync(this.profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

// What the chat window program offers the page, recorded for the test: the
// web messages it is sent and the lines given to its native log function.
export const CHAT_WINDOW_STAND_IN = `
  window.__posted = [];
  window.__logged = [];
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(message) { window.__posted.push(message); },
    addEventListener() {},
    removeEventListener() {},
    hostObjects: { NativeObj: { Fun_Log(text) { window.__logged.push(text); return Promise.resolve(); } } },
  };
`;
