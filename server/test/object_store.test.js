import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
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

// What boto3 and the AWS command line send: both sign the Range header, and
// the command line fetches objects of 8 MiB or more in ranged parts.
test('object store: real S3 clients get byte ranges', async (t) => {
  const data = tempFolder(t);
  const big = Buffer.alloc(9 * 1024 * 1024);
  for (let i = 0; i < big.length; i++) big[i] = i % 251;
  writeFile(path.join(data, 'bundles', 'plugin.7z'), Buffer.from('0123456789abcdefghij'));
  writeFile(path.join(data, 'bundles', 'big.7z'), big);
  const service = await serve(t, testConfig(data), ['store']);
  const base = service.url('store');
  const env = {
    ...process.env,
    AWS_ACCESS_KEY_ID: kCredentials.accessKey,
    AWS_SECRET_ACCESS_KEY: kCredentials.secretKey,
    AWS_DEFAULT_REGION: 'auto',
    AWS_CONFIG_FILE: path.join(data, 'no-config'),
    AWS_SHARED_CREDENTIALS_FILE: path.join(data, 'no-credentials'),
    AWS_EC2_METADATA_DISABLED: 'true',
  };
  const run = (command, args) => new Promise((resolve) => {
    execFile(command, args, { env, timeout: 90000 }, (error, stdout, stderr) =>
      resolve({ code: error ? (error.code ?? 1) : 0, stdout, stderr }));
  });

  const boto = await run('python3', ['-c', `
import sys, boto3
from botocore.config import Config
client = boto3.client('s3', endpoint_url=sys.argv[1], config=Config(s3={'addressing_style': 'path'}))
answer = client.get_object(Bucket='bundles', Key='plugin.7z', Range='bytes=5-9')
print(answer['ResponseMetadata']['HTTPStatusCode'], answer['Body'].read().decode())
`, base]);
  assert.equal(boto.code, 0, boto.stderr);
  assert.equal(boto.stdout.trim(), '206 56789');

  const out = path.join(data, 'copied.7z');
  const cli = await run('aws', ['s3', 'cp', 's3://bundles/big.7z', out, '--endpoint-url', base,
    '--no-progress']);
  assert.equal(cli.code, 0, cli.stderr);
  assert.ok(fs.readFileSync(out).equals(big));
  assert.ok(service.lines.some((line) => /GET \/bundles\/big\.7z 206/.test(line)),
    service.lines.join('\n'));
});
