// The object store against the S3 tools a maker checks a release with: the
// AWS command line (ls, sync) and boto3 (presigned links, head_bucket,
// conditional GET), both from their Debian packages.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import test from 'node:test';

import { kCredentials, s3Clients, serve, tempFolder, testConfig, writeFile } from './helpers.js';

// Key -> contents. The odd names check that keys survive the URL encoding
// the command line asks listings for.
const kObjects = {
  'Edge.7z': 'edge bundle',
  'plugin.7z': '0123456789abcdefghij',
  'sub/a.bin': 'a',
  'sub/deeper/b.bin': 'bb',
  'notes/a b+c \u00fc.txt': 'odd name',
};

async function storeWithObjects(t) {
  const data = tempFolder(t);
  for (const [key, contents] of Object.entries(kObjects)) {
    writeFile(path.join(data, 'bundles', ...key.split('/')), contents);
  }
  const service = await serve(t, testConfig(data), ['store']);
  return { data, base: service.url('store'), lines: service.lines };
}

// Relative path -> contents of every file under `folder`.
function filesUnder(folder) {
  const found = {};
  for (const entry of fs.readdirSync(folder, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const file = path.join(entry.parentPath ?? entry.path, entry.name);
    found[path.relative(folder, file).split(path.sep).join('/')] = fs.readFileSync(file, 'utf8');
  }
  return found;
}

// `aws s3 ls` lines as "PRE name/" or "<size> name", in the order printed.
function lsEntries(stdout) {
  return stdout.split('\n').filter((l) => l.trim() !== '').map((line) => {
    const pre = /^\s+PRE (.+)$/.exec(line);
    if (pre) return `PRE ${pre[1]}`;
    const object = /^\S+ \S+\s+(\d+) (.+)$/.exec(line);
    return object ? `${object[1]} ${object[2]}` : `unexpected: ${line}`;
  });
}

test('object store: aws s3 ls lists and aws s3 sync copies down; sync up is refused', async (t) => {
  const { data, base, lines } = await storeWithObjects(t);
  const clients = s3Clients();
  const aws = (...args) => clients.aws([...args, '--endpoint-url', base]);
  const sized = (key) => `${Buffer.byteLength(kObjects[key])} ${key}`;

  const listings = [
    { args: ['s3://bundles/'], entries: ['PRE notes/', 'PRE sub/', sized('Edge.7z'), sized('plugin.7z')] },
    { args: ['s3://bundles/sub/'], entries: ['PRE deeper/', '1 a.bin'] },
    { args: ['s3://bundles/sub/deeper/b'], entries: ['2 b.bin'] },
    { args: ['--recursive', 's3://bundles/'], entries: Object.keys(kObjects).sort().map(sized) },
    { args: ['--recursive', '--page-size', '2', 's3://bundles/sub/'],
      entries: ['sub/a.bin', 'sub/deeper/b.bin'].map(sized) },
  ];
  for (const c of listings) {
    const answer = await aws('s3', 'ls', ...c.args);
    assert.equal(answer.code, 0, `ls ${c.args.join(' ')}: ${answer.stderr}`);
    assert.deepEqual(lsEntries(answer.stdout).sort(), [...c.entries].sort(), c.args.join(' '));
  }

  const down = path.join(data, 'down');
  const first = await aws('s3', 'sync', 's3://bundles/', down, '--no-progress');
  assert.equal(first.code, 0, first.stderr);
  assert.deepEqual(filesUnder(down), kObjects);
  // Unchanged objects are not fetched again.
  const again = await aws('s3', 'sync', 's3://bundles/', down, '--no-progress');
  assert.equal(again.code, 0, again.stderr);
  assert.equal(again.stdout.trim(), '', 'a second sync fetched again');
  const part = path.join(data, 'part');
  const partial = await aws('s3', 'sync', 's3://bundles/sub/', part, '--no-progress');
  assert.equal(partial.code, 0, partial.stderr);
  assert.deepEqual(filesUnder(part), { 'a.bin': 'a', 'deeper/b.bin': 'bb' });

  // The store is read-only: the bundles come with a release.
  const upload = path.join(data, 'upload');
  writeFile(path.join(upload, 'new.7z'), 'new');
  const up = await aws('s3', 'sync', upload, 's3://bundles/new/', '--no-progress');
  assert.notEqual(up.code, 0, up.stdout);
  assert.match(up.stderr, /MethodNotAllowed/);
  assert.equal(fs.existsSync(path.join(data, 'bundles', 'new')), false);

  assert.ok(lines.some((l) => / store GET \/bundles 200 OK$/.test(l)), lines.join('\n'));
  assert.ok(lines.every((l) => !l.includes('list-type') && !l.includes(kCredentials.secretKey)));
});

// What boto3 hands out and does: presigned links (one good for a second
// only, one for longer than S3 allows, one signed with another secret),
// head_bucket and conditional GETs. Printed as JSON.
const kBotoScript = `
import json, sys, time, boto3
from botocore.config import Config
from botocore.exceptions import ClientError

def client(secret):
    return boto3.client('s3', endpoint_url=sys.argv[1], region_name='auto',
                        aws_access_key_id=sys.argv[2], aws_secret_access_key=secret,
                        config=Config(s3={'addressing_style': 'path'}, signature_version='s3v4'))

good, wrong = client(sys.argv[3]), client('not-the-secret')

def presign(c, key, seconds):
    return c.generate_presigned_url('get_object', Params={'Bucket': 'bundles', 'Key': key},
                                    ExpiresIn=seconds)

def status(call, **params):
    try:
        return call(**params)['ResponseMetadata']['HTTPStatusCode']
    except ClientError as error:
        return error.response['Error']['Code']

tag = good.head_object(Bucket='bundles', Key='plugin.7z')['ETag']
print(json.dumps({
    'signedAt': time.time(),
    'plugin': presign(good, 'plugin.7z', 300),
    'odd': presign(good, 'notes/a b+c \u00fc.txt', 300),
    'list': good.generate_presigned_url('list_objects_v2', ExpiresIn=300,
                                        Params={'Bucket': 'bundles', 'Prefix': 'sub/'}),
    'short': presign(good, 'plugin.7z', 1),
    'overWeek': presign(good, 'plugin.7z', 7 * 24 * 3600 + 1),
    'wrongSecret': presign(wrong, 'plugin.7z', 300),
    'headBucket': status(good.head_bucket, Bucket='bundles'),
    'headOtherBucket': status(good.head_bucket, Bucket='other'),
    'headBucketWrongSecret': status(wrong.head_bucket, Bucket='bundles'),
    'ifNoneMatch': status(good.get_object, Bucket='bundles', Key='plugin.7z', IfNoneMatch=tag),
    'ifNoneMatchOther': status(good.get_object, Bucket='bundles', Key='plugin.7z', IfNoneMatch='"x"'),
    'ifMatchOther': status(good.get_object, Bucket='bundles', Key='plugin.7z', IfMatch='"x"'),
}))
`;

function httpGet(url, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.get(url, { headers, timeout: 10000 }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString() }));
      res.on('error', reject);
    });
    req.on('timeout', () => req.destroy(new Error(`no answer from ${url}`)));
    req.on('error', reject);
  });
}

function withParam(url, name, value) {
  const changed = new URL(url);
  changed.searchParams.set(name, value);
  return changed.href;
}

test('object store: boto3 presigned links, head_bucket and If-None-Match', async (t) => {
  const { base, lines } = await storeWithObjects(t);
  const boto = await s3Clients().python(kBotoScript, [base, kCredentials.accessKey, kCredentials.secretKey]);
  assert.equal(boto.code, 0, boto.stderr);
  const got = JSON.parse(boto.stdout);

  assert.equal(got.headBucket, 200);
  assert.equal(got.headOtherBucket, '404');
  assert.equal(got.headBucketWrongSecret, '403');
  assert.equal(got.ifNoneMatch, '304');
  assert.equal(got.ifNoneMatchOther, 200);
  assert.equal(got.ifMatchOther, 'PreconditionFailed');

  const signature = new URL(got.plugin).searchParams.get('X-Amz-Signature');
  const flipped = signature.slice(0, -1) + (signature.endsWith('0') ? '1' : '0');
  const cases = [
    { name: 'presigned link', url: got.plugin, status: 200, body: kObjects['plugin.7z'] },
    { name: 'presigned link with a range', url: got.plugin, headers: { range: 'bytes=10-12' },
      status: 206, body: 'abc' },
    { name: 'presigned link to an odd name', url: got.odd, status: 200, body: 'odd name' },
    { name: 'presigned listing', url: got.list, status: 200, body: /<Key>sub\/deeper\/b\.bin<\/Key>/ },
    { name: 'signature changed', url: withParam(got.plugin, 'X-Amz-Signature', flipped),
      status: 403, body: /SignatureDoesNotMatch/ },
    { name: 'life lengthened', url: withParam(got.plugin, 'X-Amz-Expires', '600'),
      status: 403, body: /SignatureDoesNotMatch/ },
    { name: 'another object', url: got.plugin.replace('/plugin.7z?', '/Edge.7z?'),
      status: 403, body: /SignatureDoesNotMatch/ },
    { name: 'a parameter added', url: `${got.plugin}&response-content-type=text%2Fhtml`,
      status: 403, body: /SignatureDoesNotMatch/ },
    { name: 'signature left out', url: got.plugin.replace(/&X-Amz-Signature=[0-9a-f]+/, ''),
      status: 403, body: /AuthorizationQueryParametersError/ },
    { name: 'signed with another secret', url: got.wrongSecret, status: 403, body: /SignatureDoesNotMatch/ },
    { name: 'an Authorization header too', url: got.plugin, headers: { authorization: 'AWS4-HMAC-SHA256 x' },
      status: 403, body: /InvalidArgument/ },
    { name: 'good for more than a week', url: got.overWeek, status: 403,
      body: /AuthorizationQueryParametersError.*a week/ },
  ];
  for (const c of cases) {
    const answer = await httpGet(c.url, c.headers);
    assert.equal(answer.status, c.status, `${c.name}: ${answer.body}`);
    if (typeof c.body === 'string') assert.equal(answer.body, c.body, c.name);
    else assert.match(answer.body, c.body, c.name);
  }

  // The one-second link has run out once a second past its (whole-second)
  // signing time has gone by.
  const wait = got.signedAt * 1000 + 2100 - Date.now();
  if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
  const expired = await httpGet(got.short);
  assert.equal(expired.status, 403);
  assert.match(expired.body, /<Code>AccessDenied<\/Code><Message>Request has expired/);
  assert.ok(lines.every((l) => !l.includes('X-Amz-')), lines.join('\n'));
});
