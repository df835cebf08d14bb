import assert from 'node:assert/strict';
import path from 'node:path';
import test from 'node:test';

import aws4 from 'aws4';

import { kCredentials, request, serve, tempFolder, testConfig, writeFile } from './helpers.js';

// A request signed the way an S3 client signs it (path-style, region auto).
function signedRequest(base, objectPath, { method = 'GET', accessKey = kCredentials.accessKey,
  secretKey = kCredentials.secretKey, headers = {}, date } = {}) {
  const url = new URL(objectPath, base);
  const options = {
    method,
    host: url.host,
    path: url.pathname,
    service: 's3',
    region: 'auto',
    headers: { 'x-amz-content-sha256': 'UNSIGNED-PAYLOAD', ...headers },
  };
  if (date) options.headers['X-Amz-Date'] = date;
  const signedOptions = aws4.sign(options, { accessKeyId: accessKey, secretAccessKey: secretKey });
  return request(url.href, { method, headers: signedOptions.headers });
}

async function store(t) {
  const data = tempFolder(t);
  writeFile(path.join(data, 'bundles', 'plugin.7z'), Buffer.from('0123456789abcdefghij'));
  writeFile(path.join(data, 'bundles', 'Edge.7z'), Buffer.from('edge bundle'));
  writeFile(path.join(data, 'secret.txt'), 'outside the bundles');
  const service = await serve(t, testConfig(data), ['store']);
  return { base: service.url('store'), lines: service.lines };
}

test('object store: requests signed with the right secret get the objects', async (t) => {
  const { base } = await store(t);
  const head = await signedRequest(base, '/bundles/plugin.7z', { method: 'HEAD' });
  assert.equal(head.status, 200);
  assert.equal(head.headers['content-length'], '20');
  const whole = await signedRequest(base, '/bundles/Edge.7z');
  assert.equal(whole.status, 200);
  assert.equal(whole.body.toString(), 'edge bundle');
  const part = await signedRequest(base, '/bundles/plugin.7z', { headers: { range: 'bytes=5-9' } });
  assert.equal(part.status, 206);
  assert.equal(part.headers['content-range'], 'bytes 5-9/20');
  assert.equal(part.body.toString(), '56789');
});

test('object store: everything else is refused with the S3 error', async (t) => {
  const { base, lines } = await store(t);
  const now = new Date();
  const longAgo = new Date(now.getTime() - 60 * 60 * 1000).toISOString().replace(/[:-]|\.\d{3}/g, '');
  const cases = [
    { name: 'wrong secret', options: { secretKey: 'not-the-secret' }, status: 403, code: 'SignatureDoesNotMatch' },
    { name: 'unknown access key', options: { accessKey: 'AKSOMEONEELSE' }, status: 403, code: 'InvalidAccessKeyId' },
    { name: 'request from an hour ago', options: { date: longAgo }, status: 403, code: 'RequestTimeTooSkewed' },
    { name: 'missing object', path: '/bundles/absent.7z', status: 404, code: 'NoSuchKey' },
    { name: 'another bucket', path: '/other/plugin.7z', status: 404, code: 'NoSuchKey' },
    { name: 'climbing out of the bucket', path: '/bundles/%2E%2E/secret.txt', status: 404, code: 'NoSuchKey' },
    { name: 'writing', options: { method: 'PUT' }, status: 405, code: 'MethodNotAllowed' },
  ];
  for (const c of cases) {
    const answer = await signedRequest(base, c.path ?? '/bundles/plugin.7z', c.options);
    assert.equal(answer.status, c.status, c.name);
    assert.match(answer.body.toString(), new RegExp(`<Code>${c.code}</Code>`), c.name);
  }
  const anonymous = await request(new URL('/bundles/plugin.7z', base).href);
  assert.equal(anonymous.status, 403);
  assert.match(anonymous.body.toString(), /AccessDenied/);
  // The log names the refusal, never the signature or the key.
  assert.ok(lines.some((l) => / store GET \/bundles\/plugin.7z 403 SignatureDoesNotMatch$/.test(l)));
  assert.ok(lines.every((l) => !l.includes(kCredentials.secretKey) && !l.includes('Signature=')));
});
