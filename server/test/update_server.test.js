import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { kUpdatePaths } from '../lib/update_server.js';
import { eventually, request, serve, tempFolder, testConfig, writeFile } from './helpers.js';

const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
const rawPublicKey = publicKey.export({ format: 'der', type: 'spki' }).subarray(-32).toString('base64');

function sign(bytes) {
  return crypto.sign(null, bytes, privateKey);
}

// A release folder with every update file, each signed, and the bytes of each.
function release(data) {
  const files = {};
  for (const urlPath of Object.keys(kUpdatePaths)) {
    const bytes = crypto.randomBytes(1000 + urlPath.length);
    files[urlPath] = bytes;
    writeFile(path.join(data, 'release', urlPath), bytes);
    writeFile(path.join(data, 'release', `${urlPath}.sig`), sign(bytes));
  }
  return files;
}

async function updateServer(t, data) {
  return serve(t, testConfig(data, { updateServer: { port: 0, publicKey: rawPublicKey } }), ['update']);
}

test('update server: each file and its signature, whole and in ranges', async (t) => {
  const data = tempFolder(t);
  const files = release(data);
  const { url } = await updateServer(t, data);
  for (const [urlPath, bytes] of Object.entries(files)) {
    const whole = await request(url('update', urlPath));
    assert.equal(whole.status, 200, urlPath);
    assert.ok(whole.body.equals(bytes), urlPath);
    assert.equal(whole.headers['accept-ranges'], 'bytes');
    const sig = await request(url('update', `${urlPath}.sig`));
    assert.equal(sig.status, 200, `${urlPath}.sig`);
    assert.ok(crypto.verify(null, bytes, publicKey, sig.body), `${urlPath}.sig verifies`);

    const size = bytes.length;
    const ranges = [
      { range: 'bytes=0-99', status: 206, start: 0, end: 99 },
      { range: 'bytes=100-', status: 206, start: 100, end: size - 1 },
      { range: 'bytes=-10', status: 206, start: size - 10, end: size - 1 },
      { range: `bytes=900-${size + 50}`, status: 206, start: 900, end: size - 1 },
      { range: `bytes=${size}-`, status: 416 },
      { range: 'bytes=0-1,5-6', status: 200, start: 0, end: size - 1 },
      { range: 'lines=1-2', status: 200, start: 0, end: size - 1 },
    ];
    for (const r of ranges) {
      const part = await request(url('update', urlPath), { headers: { range: r.range } });
      assert.equal(part.status, r.status, `${urlPath} ${r.range}`);
      if (r.status === 416) {
        assert.equal(part.headers['content-range'], `bytes */${size}`);
        continue;
      }
      assert.ok(part.body.equals(bytes.subarray(r.start, r.end + 1)), `${urlPath} ${r.range}`);
      if (r.status === 206) assert.equal(part.headers['content-range'], `bytes ${r.start}-${r.end}/${size}`);
    }
  }
  // A resumed download of a file that changed meanwhile gets the whole new file.
  const setup = '/kr/update/LumbraKestruneSetup.exe';
  const stale = await request(url('update', setup), { headers: { range: 'bytes=10-', 'if-range': '"old"' } });
  assert.equal(stale.status, 200);
  const head = await request(url('update', setup), { method: 'HEAD' });
  assert.equal(head.headers['content-length'], String(files[setup].length));
  assert.equal(head.body.length, 0);
});

test('update server: unknown paths are 404, also inside the release folder', async (t) => {
  const data = tempFolder(t);
  release(data);
  writeFile(path.join(data, 'release', 'kr', 'update', 'notes.txt'), 'not published');
  writeFile(path.join(data, 'private.txt'), 'private');
  const { url } = await updateServer(t, data);
  for (const unknown of ['/', '/kr/update/notes.txt', '/kr/update/', '/kr/update/../../private.txt',
    '/kr/update/%2e%2e/%2e%2e/private.txt', '/kr/cd.cab.sig.sig', '/KR/CD.CAB']) {
    assert.equal((await request(url('update', unknown))).status, 404, unknown);
  }
  assert.equal((await request(url('update', '/kr/cd.cab'), { method: 'DELETE' })).status, 405);
});

test('update server: files missing from the release are 404; the catalog falls back', async (t) => {
  const data = tempFolder(t);
  writeFile(path.join(data, 'catalog', 'cd.dat'), '[Model]\ncount=1\n');
  const { url } = await updateServer(t, data);
  const catalog = await request(url('update', '/kr/cd.cab'));
  assert.equal(catalog.status, 200);
  assert.equal(catalog.body.toString(), '[Model]\ncount=1\n');
  for (const missing of ['/kr/update/newversion.htm', '/kr/update/LumbraKestruneSetup.exe',
    '/kr/update/LumbraKestruneSetup.exe.sig', '/kr/cd.cab.sig']) {
    assert.equal((await request(url('update', missing))).status, 404, missing);
  }
});

test('update server: the log says whether a file\'s signature verifies', async (t) => {
  const data = tempFolder(t);
  release(data);
  const patch = path.join(data, 'release', 'vx', 'update', 'patch.dll.cab');
  writeFile(patch, Buffer.from('a patch that was changed after signing'));
  const setupSig = path.join(data, 'release', 'kr', 'update', 'LumbraKestruneSetup.exe.sig');
  const { url, lines } = await updateServer(t, data);
  writeFile(setupSig, 'not a signature');
  const version = path.join(data, 'release', 'kr', 'update', 'version.htm.sig');
  fs.rmSync(version);
  await request(url('update', '/kr/cd.cab'));
  await request(url('update', '/vx/update/patch.dll.cab'));
  await request(url('update', '/kr/update/LumbraKestruneSetup.exe'));
  await request(url('update', '/kr/update/version.htm'));
  assert.ok(await eventually(() => lines.length === 4));
  assert.match(lines[0], / update GET \/kr\/cd.cab 200 signed$/);
  assert.match(lines[1], / update GET \/vx\/update\/patch.dll.cab 200 signature-bad$/);
  assert.match(lines[2], / update GET \/kr\/update\/LumbraKestruneSetup.exe 200 signature-bad$/);
  assert.match(lines[3], / update GET \/kr\/update\/version.htm 200 unsigned$/);
});
