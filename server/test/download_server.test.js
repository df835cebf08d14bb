import assert from 'node:assert/strict';
import path from 'node:path';
import test from 'node:test';

import { request, serve, tempFolder, testConfig, writeFile } from './helpers.js';

test('download server: whatever bundles the folder holds, by plain HTTP', async (t) => {
  const data = tempFolder(t);
  const bundles = { 'plugin.7z': 'plugin bytes', 'plugin2.7z': 'plugin and edge', 'Edge.7z': 'edge' };
  for (const [name, text] of Object.entries(bundles)) writeFile(path.join(data, 'bundles', name), text);
  writeFile(path.join(data, 'bundles', 'nested', 'deeper.7z'), 'not at the top');
  writeFile(path.join(data, 'outside.7z'), 'outside');
  const { url } = await serve(t, testConfig(data), ['download']);

  for (const [name, text] of Object.entries(bundles)) {
    const answer = await request(url('download', `/onlineinst/kr/${name}`));
    assert.equal(answer.status, 200, name);
    assert.equal(answer.body.toString(), text, name);
    assert.equal(answer.headers['content-length'], String(text.length), name);
  }
  const part = await request(url('download', '/onlineinst/kr/plugin.7z'), { headers: { range: 'bytes=7-' } });
  assert.equal(part.status, 206);
  assert.equal(part.body.toString(), 'bytes');
  for (const unknown of ['/onlineinst/kr/absent.7z', '/onlineinst/kr/nested/deeper.7z',
    '/onlineinst/kr/..%2Foutside.7z', '/onlineinst/kr/', '/plugin.7z', '/onlineinst/kr/%ZZ']) {
    assert.equal((await request(url('download', unknown))).status, 404, unknown);
  }
});
