import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import aws4 from 'aws4';

import { kCredentials, request, s3Clients, serve, tempFolder, testConfig, writeFile } from './helpers.js';

// A request signed the way an S3 client signs it (path-style, region auto).
// The path and query go out as given, so that a path with ".." reaches the
// store as it is.
function signedRequest(base, objectPath, { method = 'GET', accessKey = kCredentials.accessKey,
  secretKey = kCredentials.secretKey, headers = {}, date } = {}) {
  const url = new URL(base);
  const options = {
    method,
    host: url.host,
    path: objectPath,
    service: 's3',
    region: 'auto',
    headers: { 'x-amz-content-sha256': 'UNSIGNED-PAYLOAD', ...headers },
  };
  if (date) options.headers['X-Amz-Date'] = date;
  const signedOptions = aws4.sign(options, { accessKeyId: accessKey, secretAccessKey: secretKey });
  return request(url.origin, { method, headers: signedOptions.headers, path: objectPath });
}

async function store(t) {
  const data = tempFolder(t);
  writeFile(path.join(data, 'bundles', 'plugin.7z'), Buffer.from('0123456789abcdefghij'));
  writeFile(path.join(data, 'bundles', 'Edge.7z'), Buffer.from('edge bundle'));
  writeFile(path.join(data, 'secret.txt'), 'outside the bundles');
  const service = await serve(t, testConfig(data), ['store']);
  return { base: service.url('store'), lines: service.lines, data };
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
    { name: 'climbing out of the bucket', path: '/bundles/../secret.txt', status: 404, code: 'NoSuchKey' },
    { name: 'a name that is no bucket', path: '/secret.txt', status: 404, code: 'NoSuchBucket' },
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
  const clients = s3Clients();

  const boto = await clients.python(`
import sys, boto3
from botocore.config import Config
client = boto3.client('s3', endpoint_url=sys.argv[1], config=Config(s3={'addressing_style': 'path'}))
answer = client.get_object(Bucket='bundles', Key='plugin.7z', Range='bytes=5-9')
print(answer['ResponseMetadata']['HTTPStatusCode'], answer['Body'].read().decode())
`, [base]);
  assert.equal(boto.code, 0, boto.stderr);
  assert.equal(boto.stdout.trim(), '206 56789');

  const out = path.join(data, 'copied.7z');
  const cli = await clients.aws(['s3', 'cp', 's3://bundles/big.7z', out, '--endpoint-url', base,
    '--no-progress']);
  assert.equal(cli.code, 0, cli.stderr);
  assert.ok(fs.readFileSync(out).equals(big));
  assert.ok(service.lines.some((line) => /GET \/bundles\/big\.7z 206/.test(line)),
    service.lines.join('\n'));
});

test('object store: conditional requests answer 304 and 412 by the ETag and the date', async (t) => {
  const { base, lines, data } = await store(t);
  const head = await signedRequest(base, '/bundles/plugin.7z', { method: 'HEAD' });
  const tag = head.headers.etag;
  const modified = head.headers['last-modified'];
  assert.match(tag, /^"[0-9a-f]+-[0-9a-f]+"$/);
  const later = new Date(Date.parse(modified) + 60000).toUTCString();
  const earlier = new Date(Date.parse(modified) - 60000).toUTCString();
  const cases = [
    { headers: { 'if-none-match': tag }, status: 304 },
    { method: 'HEAD', headers: { 'if-none-match': tag }, status: 304 },
    { headers: { 'if-none-match': `"other", W/${tag}` }, status: 304 },
    { headers: { 'if-none-match': '*' }, status: 304 },
    { headers: { 'if-none-match': '"other"' }, status: 200 },
    { headers: { 'if-modified-since': modified }, status: 304 },
    { headers: { 'if-modified-since': earlier }, status: 200 },
    { headers: { 'if-none-match': '"other"', 'if-modified-since': later }, status: 200 },
    { headers: { 'if-match': tag }, status: 200 },
    { headers: { 'if-match': tag, range: 'bytes=0-3' }, status: 206 },
    { headers: { 'if-match': '"other"' }, status: 412 },
    { method: 'HEAD', headers: { 'if-match': '"other"' }, status: 412 },
    { headers: { 'if-unmodified-since': earlier }, status: 412 },
    { headers: { 'if-unmodified-since': modified }, status: 200 },
    { headers: { 'if-range': tag, range: 'bytes=0-3' }, status: 206 },
    { headers: { 'if-range': '"stale"', range: 'bytes=0-3' }, status: 200 },
  ];
  for (const c of cases) {
    const name = `${c.method ?? 'GET'} ${JSON.stringify(c.headers)}`;
    const answer = await signedRequest(base, '/bundles/plugin.7z', c);
    assert.equal(answer.status, c.status, name);
    if (c.status === 304) {
      assert.equal(answer.headers.etag, tag, name);
      assert.equal(answer.body.length, 0, name);
    }
    if (c.status === 412 && c.method !== 'HEAD') {
      assert.match(answer.body.toString(), /<Code>PreconditionFailed<\/Code>/, name);
    }
  }
  // A file replaced by one of the same size is another version.
  const file = path.join(data, 'bundles', 'plugin.7z');
  fs.writeFileSync(file, 'ABCDEFGHIJ0123456789');
  fs.utimesSync(file, new Date(), new Date(Date.now() + 5000));
  const replaced = await signedRequest(base, '/bundles/plugin.7z', { headers: { 'if-none-match': tag } });
  assert.equal(replaced.status, 200);
  assert.equal(replaced.body.toString(), 'ABCDEFGHIJ0123456789');
  assert.notEqual(replaced.headers.etag, tag);
  assert.ok(lines.some((l) => / store GET \/bundles\/plugin.7z 304 NotModified$/.test(l)), lines.join('\n'));
  assert.ok(lines.some((l) => / store GET \/bundles\/plugin.7z 412 PreconditionFailed$/.test(l)));
});

test('object store: the bucket answers HEAD and lists its objects page by page', async (t) => {
  const data = tempFolder(t);
  const keys = ['Edge.7z', 'a b+c.txt', 'plugin.7z', 'sub/a.bin', 'sub/deeper/b.bin', 'sub/z.bin',
    'zz/\u00fc.bin'];
  for (const key of keys) writeFile(path.join(data, 'bundles', ...key.split('/')), key);
  fs.mkdirSync(path.join(data, 'bundles', 'empty'));
  fs.symlinkSync(path.join(data, 'bundles', 'sub'), path.join(data, 'bundles', 'looped'));
  writeFile(path.join(data, 'outside.txt'), 'not in the bucket');
  fs.symlinkSync(path.join(data, 'outside.txt'), path.join(data, 'bundles', 'leak.txt'));
  const service = await serve(t, testConfig(data), ['store']);
  const base = service.url('store');
  const list = async (query, options) => {
    const answer = await signedRequest(base, `/bundles?list-type=2${query}`, options);
    const text = answer.body.toString();
    const all = (tag) => [...text.matchAll(new RegExp(`<${tag}>([^<]*)</${tag}>`, 'g'))].map((m) => m[1]);
    return { status: answer.status, text, keys: all('Key'), prefixes: all('Prefix').slice(1), all };
  };

  const heads = [
    { path: '/bundles', status: 200 },
    { path: '/bundles/', status: 200 },
    { path: '/other', status: 404 },
    { path: '/bundles', options: { secretKey: 'not-the-secret' }, status: 403 },
  ];
  for (const c of heads) {
    const answer = await signedRequest(base, c.path, { method: 'HEAD', ...c.options });
    assert.equal(answer.status, c.status, `HEAD ${c.path}`);
  }
  assert.equal((await request(new URL('/bundles', base).href, { method: 'HEAD' })).status, 403);
  assert.equal((await request(new URL('/bundles?list-type=2', base).href)).status, 403);

  const whole = await list('');
  assert.equal(whole.status, 200, whole.text);
  assert.deepEqual(whole.keys, keys);
  assert.deepEqual(whole.all('Size'), keys.map((k) => String(Buffer.byteLength(k))));
  assert.deepEqual(whole.all('KeyCount'), ['7']);
  assert.deepEqual(whole.all('IsTruncated'), ['false']);
  assert.match(whole.all('LastModified')[0], /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000Z$/);
  const head = await signedRequest(base, '/bundles/plugin.7z', { method: 'HEAD' });
  assert.equal(whole.all('ETag')[2], head.headers.etag.replace(/"/g, '&#34;'));

  const cases = [
    { query: '&delimiter=/', keys: ['Edge.7z', 'a b+c.txt', 'plugin.7z'], prefixes: ['sub/', 'zz/'] },
    { query: '&prefix=sub/&delimiter=/', keys: ['sub/a.bin', 'sub/z.bin'], prefixes: ['sub/deeper/'] },
    { query: '&prefix=sub/d', keys: ['sub/deeper/b.bin'], prefixes: [] },
    { query: '&prefix=none/', keys: [], prefixes: [] },
    { query: '&start-after=plugin.7z&delimiter=/', keys: [], prefixes: ['sub/', 'zz/'] },
    { query: '&encoding-type=url&prefix=a%20b', keys: ['a%20b%2Bc.txt'], prefixes: [] },
    { query: '&encoding-type=url&prefix=zz/', keys: ['zz/%C3%BC.bin'], prefixes: [] },
    { query: '&max-keys=0', keys: [], prefixes: [] },
  ];
  for (const c of cases) {
    const answer = await list(c.query);
    assert.equal(answer.status, 200, c.query);
    assert.deepEqual(answer.keys, c.keys, c.query);
    assert.deepEqual(answer.prefixes, c.prefixes, c.query);
  }

  // Pages of two, following the tokens, give each key and prefix once.
  for (const delimiter of ['', '&delimiter=/']) {
    const seen = [];
    let token = '';
    for (let page = 0; page < 10; page++) {
      const answer = await list(`&max-keys=2${delimiter}${token}`);
      assert.equal(answer.status, 200, answer.text);
      seen.push(...answer.keys, ...answer.prefixes);
      const next = answer.all('NextContinuationToken');
      assert.equal(answer.all('IsTruncated')[0], String(next.length === 1));
      if (next.length === 0) break;
      token = `&continuation-token=${encodeURIComponent(next[0])}`;
    }
    const expected = delimiter ? ['Edge.7z', 'a b+c.txt', 'plugin.7z', 'sub/', 'zz/'] : keys;
    assert.deepEqual(seen.sort(), [...expected].sort(), delimiter);
  }

  const refusals = [
    { path: '/bundles?list-type=2&max-keys=many', status: 400, code: 'InvalidArgument' },
    { path: '/bundles?list-type=2&continuation-token=garbage', status: 400, code: 'InvalidArgument' },
    { path: '/bundles?list-type=2&encoding-type=base64', status: 400, code: 'InvalidArgument' },
    { path: '/bundles', status: 501, code: 'NotImplemented' },
    { path: '/other?list-type=2', status: 404, code: 'NoSuchBucket' },
  ];
  for (const c of refusals) {
    const answer = await signedRequest(base, c.path);
    assert.equal(answer.status, c.status, c.path);
    assert.match(answer.body.toString(), new RegExp(`<Code>${c.code}</Code>`), c.path);
  }
});
