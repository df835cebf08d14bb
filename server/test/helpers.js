// What the service's tests share: a service on free loopback ports with its
// log collected, temporary folders, plain HTTP requests and the real S3
// clients.

import assert from 'node:assert/strict';
import { execFile, spawnSync } from 'node:child_process';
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

// One HTTP request; resolves with {status, headers, body (Buffer)}. `path`,
// when given, goes out as it is instead of the URL's normalised path.
export function request(url, { method = 'GET', headers = {}, body, path: rawPath } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers, ...(rawPath && { path: rawPath }) }, (res) => {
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

// The S3 clients the store's tests drive: the AWS command line and boto3 of
// the Debian packages awscli and python3-boto3, taken from /usr/bin because
// a Python version manager earlier on PATH may bring another command line,
// or a Python without boto3. A missing package fails the test by its name.
// They get the store's credentials from the environment and nothing from
// any AWS configuration of the machine. Resolves each run with
// {code, stdout, stderr}; a run is cut off after `timeoutMs`.
export function s3Clients(credentials = kCredentials, timeoutMs = 90000) {
  const aws = '/usr/bin/aws';
  const python = '/usr/bin/python3';
  if (!fs.existsSync(aws)) {
    assert.fail(`${aws} is missing: install the Debian package awscli (apt-get install -y awscli)`);
  }
  const probe = spawnSync(python, ['-c', 'import boto3'], { timeout: 20000 });
  if (probe.status !== 0) {
    assert.fail(`${python} cannot import boto3: install the Debian package python3-boto3 ` +
      '(apt-get install -y python3-boto3)');
  }
  const env = Object.fromEntries(Object.entries(process.env).filter(([name]) => !name.startsWith('AWS_')));
  Object.assign(env, {
    AWS_ACCESS_KEY_ID: credentials.accessKey,
    AWS_SECRET_ACCESS_KEY: credentials.secretKey,
    AWS_DEFAULT_REGION: 'auto',
    AWS_CONFIG_FILE: '/dev/null',
    AWS_SHARED_CREDENTIALS_FILE: '/dev/null',
    AWS_EC2_METADATA_DISABLED: 'true',
    PYTHONUTF8: '1',
  });
  const run = (command, args) => new Promise((resolve) => {
    execFile(command, args, { env, timeout: timeoutMs }, (error, stdout, stderr) =>
      resolve({ code: error ? (error.code ?? error.signal ?? 1) : 0, stdout, stderr }));
  });
  return {
    aws: (args) => run(aws, args),
    python: (script, args = []) => run(python, ['-c', script, ...args]),
  };
}
