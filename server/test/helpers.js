// What the service's tests share: a service on free loopback ports with its
// log collected, temporary folders, and plain HTTP requests.

import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { startService } from '../lib/service.js';
import { normalizeConfig } from '../lib/service_config.js';

export const kSignSuffix = Buffer.from('test-sign-suffix').toString('base64');
export const kCredentialKey = Buffer.from('test-credential!').toString('base64');
export const kCredentials = {
  accountId: 'acct-7',
  accessKey: 'AKIDTESTSERVICE',
  secretKey: '0123456789abcdef',
  bucket: 'bundles',
};

export function tempFolder(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'lumbra-server-test-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

export function writeFile(file, contents) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, contents);
}

// A configuration with every role on a free port, below `dataFolder`.
export function testConfig(dataFolder, extra = {}) {
  return normalizeConfig({
    dataFolder,
    configPage: { port: 0, signSuffix: kSignSuffix, credentialKey: kCredentialKey },
    objectStore: { port: 0, ...kCredentials },
    downloadServer: { port: 0 },
    updateServer: { port: 0 },
    productSite: { port: 0 },
    ...extra,
  }, dataFolder);
}

// Starts the roles; resolves with {url(label, path), lines, ports}. The
// service is closed when the test ends.
export async function serve(t, config, roles) {
  const lines = [];
  const service = await startService(config, { roles, write: (line) => lines.push(line) });
  t.after(() => service.close());
  const url = (label, requestPath = '/') => `http://127.0.0.1:${service.ports[label]}${requestPath}`;
  return { url, lines, ports: service.ports };
}

// One HTTP request; resolves with {status, headers, body (Buffer)}.
export function request(url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(body);
  });
}

// Waits (at most `timeoutMs`) until `check()` is true.
export async function eventually(check, timeoutMs = 2000) {
  const deadline = performance.now() + timeoutMs;
  while (!check()) {
    if (performance.now() > deadline) return false;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  return true;
}
