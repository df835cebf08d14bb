// Conversations the gateway keeps in its state folder: stored with each
// chat turn, listed newest first with a title from the first message, read
// back and deleted on request, and still there after the gateway was killed
// and started again.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { answerOf, chat, gatewayEnv, gatewayWith, startGateway, TOKEN } from './helpers.mjs';
import { titleOf } from '../src/conversations.mjs';

const auth = { Authorization: `Bearer ${TOKEN}` };

async function turn(gateway, conversation, messages, stream) {
  const response = await chat(gateway, '', { stream, messages, conversation });
  return answerOf(response, stream);
}

test('conversations survive a gateway restart and are listed newest first', async (t) => {
  const { gateway, folder } = await gatewayWith(t, 'openai/echo');
  const first = 'first-conversation-0001';
  const second = 'second-conversation-002';

  const one = await turn(gateway, first, [{ role: 'user', content: 'Plan a trip\nto Lisbon in May' }], true);
  assert.equal(one.error, null);
  const history = [
    { role: 'user', content: 'Plan a trip\nto Lisbon in May' },
    { role: 'assistant', content: one.text },
    { role: 'user', content: 'And back by train?' },
  ];
  assert.equal((await turn(gateway, second, [{ role: 'user', content: 'Hello there' }], false)).status, 200);
  // The first one changed last, so it comes first.
  assert.equal((await turn(gateway, first, history, false)).status, 200);

  // Killed, not stopped: what was stored is on disk already.
  gateway.process.kill('SIGKILL');
  await gateway.exit();
  const again = await startGateway(t, gatewayEnv(folder));

  const list = await (await fetch(again.url('/api/conversations'), { headers: auth })).json();
  assert.deepEqual(list.conversations.map((c) => [c.id, c.title, c.messages]), [
    [first, 'Plan a trip to Lisbon in May', 4],
    [second, 'Hello there', 2],
  ]);
  const kept = await (await fetch(again.url(`/api/conversations/${first}`), { headers: auth })).json();
  assert.deepEqual(kept.messages.slice(0, 3), history);
  assert.match(kept.messages[3].content, /^\[echo\] And back by train\?/);

  const store = path.join(folder, '.kestrune', 'conversations');
  assert.equal(fs.statSync(store).mode & 0o777, 0o700);
  assert.equal(fs.statSync(path.join(store, `${first}.json`)).mode & 0o777, 0o600);

  const gone = await fetch(again.url(`/api/conversations/${second}`), { method: 'DELETE', headers: auth });
  assert.equal(gone.status, 204);
  assert.equal((await fetch(again.url(`/api/conversations/${second}`), { headers: auth })).status, 404);
  const after = await (await fetch(again.url('/api/conversations'), { headers: auth })).json();
  assert.deepEqual(after.conversations.map((c) => c.id), [first]);
});

test('a question is kept even when the provider fails, and stray ids reach no file', async (t) => {
  const { gateway, folder } = await gatewayWith(t, 'openai/missing-model');
  const failed = await turn(gateway, 'kept-despite-failure', [{ role: 'user', content: 'Still here?' }], true);
  assert.match(failed.error, /not found/);
  const kept = await (await fetch(gateway.url('/api/conversations/kept-despite-failure'), { headers: auth })).json();
  assert.deepEqual(kept.messages, [{ role: 'user', content: 'Still here?' }]);

  const cases = [
    ['a chat with a path as its id', () => chat(gateway, 'x', { conversation: '../../kestrune' }), 400],
    ['an escaped path', () => fetch(gateway.url('/api/conversations/..%2F..%2Fkestrune'), { headers: auth }), 404],
    ['a delete of an escaped path', () => fetch(gateway.url('/api/conversations/..%2Fkestrune.json'), { method: 'DELETE', headers: auth }), 404],
    ['the list without the token', () => fetch(gateway.url('/api/conversations')), 401],
    ['a delete without the token', () => fetch(gateway.url('/api/conversations/kept-despite-failure'), { method: 'DELETE' }), 401],
  ];
  for (const [what, request, status] of cases) {
    assert.equal((await request()).status, status, what);
  }
  assert.ok(fs.existsSync(path.join(folder, '.kestrune', 'kestrune.json')));
  assert.ok(fs.existsSync(path.join(folder, '.kestrune', 'conversations', 'kept-despite-failure.json')));
});

test('titles come from the first message, on one line and cut', () => {
  const long = 'word '.repeat(30);
  const cases = [
    [[{ role: 'user', content: '  Hello\n\n  world  ' }], 'Hello world'],
    [[{ role: 'assistant', content: 'Hi' }, { role: 'user', content: 'Question' }], 'Question'],
    [[{ role: 'user', content: ' \n ' }], 'New conversation'],
    [[{ role: 'user', content: long }], `${'word '.repeat(12).trim()}…`],
    [[{ role: 'user', content: '日本語'.repeat(30) }], `${'日本語'.repeat(30).slice(0, 59)}…`],
  ];
  for (const [messages, title] of cases) assert.equal(titleOf(messages), title);
});
