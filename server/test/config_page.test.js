import assert from 'node:assert/strict';
import test from 'node:test';

import { decipherCredential, signQuery } from '../lib/config_page.js';
import { kCredentialKey, kCredentials, kSignSuffix, request, serve, tempFolder, testConfig } from './helpers.js';

const suffix = Buffer.from(kSignSuffix, 'base64');
const key = Buffer.from(kCredentialKey, 'base64');

function signed(text, withSuffix = suffix) {
  return `${text}&s=${signQuery(text, withSuffix)}`;
}

test('configuration page: signed queries are answered, all others refused', async (t) => {
  const { url, lines } = await serve(t, testConfig(tempFolder(t)), ['config']);
  const base = 'lc=1033&product_id=1121&version=1210';
  const cases = [
    { name: 'signed', query: signed(base), status: 200 },
    { name: 'signed with another suffix', query: signed(base, Buffer.from('other-suffix-16b')), status: 403 },
    { name: 'query changed after signing', query: signed(base).replace('version=1210', 'version=1211'), status: 403 },
    { name: 'no signature', query: base, status: 403 },
    { name: 'signature in upper case', query: `${base}&s=${signQuery(base, suffix).toUpperCase()}`, status: 403 },
    { name: 'another product', query: signed('lc=1033&product_id=1122&version=1210'), status: 403 },
    { name: 'no query', query: null, status: 403 },
  ];
  for (const c of cases) {
    const answer = await request(url('config', c.query === null ? '/api/config' : `/api/config?${c.query}`));
    assert.equal(answer.status, c.status, c.name);
    const body = JSON.parse(answer.body.toString('utf8'));
    assert.equal(body.result, c.status === 200 ? 1 : 0, c.name);
    assert.equal('cf_config' in body, c.status === 200, c.name);
  }
  assert.equal(lines.filter((l) => l.endsWith('signature-ok')).length, 1);
  assert.equal(lines.filter((l) => l.endsWith('signature-bad')).length, cases.length - 1);
});

test('configuration page: the credentials decipher with the programs\' key', async (t) => {
  const { url } = await serve(t, testConfig(tempFolder(t)), ['config']);
  const answer = await request(url('config', `/api/config?${signed('lc=1041&product_id=1121&version=1')}`));
  const { cf_config: cf } = JSON.parse(answer.body.toString('utf8'));
  assert.deepEqual(
    { aid: decipherCredential(cf.aid, key), ak: decipherCredential(cf.ak, key),
      sk: decipherCredential(cf.sk, key), bucket: decipherCredential(cf.bucket, key) },
    { aid: kCredentials.accountId, ak: kCredentials.accessKey, sk: kCredentials.secretKey,
      bucket: kCredentials.bucket });
  // Enciphered means not readable as sent.
  assert.ok(!answer.body.toString('utf8').includes(kCredentials.secretKey));
  // A secret of exactly one block fills it without a terminating zero.
  assert.equal(Buffer.from(cf.sk, 'base64').length, 16);
  assert.equal(answer.headers['cache-control'], 'no-store');
});

test('configuration page: other paths and methods', async (t) => {
  const { url } = await serve(t, testConfig(tempFolder(t)), ['config']);
  const query = signed('lc=1033&product_id=1121&version=1');
  assert.equal((await request(url('config', `/api/config/no-cf?${query}`))).status, 404);
  assert.equal((await request(url('config', `/other?${query}`))).status, 404);
  assert.equal((await request(url('config', `/api/config?${query}`), { method: 'POST' })).status, 405);
});
