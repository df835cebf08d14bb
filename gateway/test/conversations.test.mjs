// Conversations the gateway keeps in its state folder: stored with each
// chat turn, listed newest first with a title from the first message, read
// back and deleted on request, and still there after the gateway was killed
// and started again; and the folder's quota, which refuses a turn that would
// pass it without writing any of it.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import {
  answerOf, chat, configFor, freePort, gatewayEnv, gatewayWith, startFakeProvider, startGateway, tempFolder, TOKEN, writeDataFolder,
} from './helpers.mjs';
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

// What the conversation folder holds: every entry, with the total size of
// the conversation files.
function folderUsage(folder) {
  const store = path.join(folder, '.kestrune', 'conversations');
  const names = fs.existsSync(store) ? fs.readdirSync(store) : [];
  const bytes = names.reduce((sum, name) => sum + fs.statSync(path.join(store, name)).size, 0);
  return { names, bytes };
}

function fileOf(folder, id) {
  return path.join(folder, '.kestrune', 'conversations', `${id}.json`);
}

test('a flood of new conversations stops at the quota, and a delete makes room at once', async (t) => {
  const cases = [
    // [what, quota, question, the limit the refusal names]
    ['the count', { maxCount: 4 }, 'hi', /holds 4 conversations and keeps at most 4 \("gateway\.conversations\.maxCount"/],
    ['the bytes in all', { maxTotalBytes: 4000 }, 'x'.repeat(400), /may take at most 3\.9 KiB together \("gateway\.conversations\.maxTotalBytes"/],
  ];
  for (const [what, quota, question, limit] of cases) {
    await t.test(what, async (t2) => {
      const { gateway, folder } = await gatewayWith(t2, 'openai/echo', { configure: (config) => { config.gateway.conversations = quota; } });
      const ask = (id) => chat(gateway, question, { conversation: id });
      let refused = null;
      let kept = 0;
      // Far more than either quota has room for.
      for (let i = 0; i < 50 && !refused; i += 1) {
        const response = await ask(`flooding-${i}`);
        const body = await response.json();
        if (response.status === 200) kept += 1;
        else refused = { status: response.status, body };
      }
      assert.ok(refused, `${kept} conversations were all kept`);
      assert.equal(refused.status, 507);
      assert.equal(refused.body.code, 'ERR_CONVERSATION_STORE_FULL');
      assert.match(refused.body.error, limit);
      assert.match(refused.body.error, /delete old conversations to make room$/);
      assert.ok(kept >= 2, `only ${kept} kept`);

      const full = folderUsage(folder);
      assert.ok(full.names.length <= (quota.maxCount ?? Infinity), full.names.join(' '));
      assert.ok(full.bytes <= (quota.maxTotalBytes ?? Infinity), `${full.bytes} bytes`);
      assert.ok(full.names.every((name) => /^flooding-\d+\.json$/.test(name)), full.names.join(' '));
      assert.equal((await ask('one-more-flood')).status, 507);

      // Whatever is kept stays readable; a delete frees its room for the
      // very next request.
      const list = await (await fetch(gateway.url('/api/conversations'), { headers: auth })).json();
      assert.equal(list.conversations.length, full.names.length);
      assert.equal((await fetch(gateway.url('/api/conversations/flooding-0'), { headers: auth })).status, 200);
      assert.equal((await fetch(gateway.url('/api/conversations/flooding-0'), { method: 'DELETE', headers: auth })).status, 204);
      assert.equal((await ask('after-the-delete')).status, 200);
      const after = folderUsage(folder);
      assert.ok(after.names.length <= (quota.maxCount ?? Infinity) && after.bytes <= (quota.maxTotalBytes ?? Infinity));
    });
  }
});

test('a conversation that would grow past its own limit is refused and nothing partial is kept', async (t) => {
  const { gateway, folder } = await gatewayWith(t, 'openai/echo', {
    configure: (config) => { config.gateway.conversations = { maxConversationBytes: 1500 }; },
  });
  const cases = [
    // [what, stream, length of the new question, refused before the provider is asked]
    ['a question too long for it, whole', false, 1600, true],
    ['a question too long for it, streamed', true, 1600, true],
    ['an answer too long for it, whole', false, 650, false],
    ['an answer too long for it, streamed', true, 650, false],
  ];
  for (const [index, [what, stream, length, early]] of cases.entries()) {
    const id = `growing-conversation-${index}`;
    const opening = await turn(gateway, id, [{ role: 'user', content: 'hi' }], false);
    assert.equal(opening.status, 200, what);
    const before = fs.readFileSync(fileOf(folder, id));
    const messages = [{ role: 'user', content: 'hi' }, { role: 'assistant', content: opening.text }, { role: 'user', content: 'y'.repeat(length) }];

    const response = await chat(gateway, '', { stream, messages, conversation: id });
    let failure;
    if (stream && !early) {
      // The answer was shown as it came; only keeping it was refused.
      assert.equal(response.status, 200, what);
      const events = (await answerOf(response, true)).events;
      assert.match(events.filter((e) => e.event === 'delta').map((e) => e.data.text).join(''), /^\[echo\] y+/, what);
      failure = events.at(-1).data;
      assert.equal(events.at(-1).event, 'error', what);
    } else {
      assert.equal(response.status, 413, what);
      failure = await response.json();
    }
    assert.equal(failure.code, 'ERR_CONVERSATION_TOO_LARGE', what);
    assert.match(failure.error, /more than 1\.5 KiB, the most one conversation may take .*start a new conversation/, what);

    const after = fs.readFileSync(fileOf(folder, id));
    assert.ok(after.length <= 1500, `${what}: ${after.length} bytes`);
    if (early) assert.ok(after.equals(before), `${what}: the file changed`);
    // A refused answer leaves the question as the last thing kept.
    else assert.deepEqual(JSON.parse(after).messages, messages, what);
    const read = await fetch(gateway.url(`/api/conversations/${id}`), { headers: auth });
    assert.equal(read.status, 200, what);
  }
  assert.deepEqual(folderUsage(folder).names.sort(), cases.map((_, index) => `growing-conversation-${index}.json`));
});

test('a store already past its quota at start still lists and reads, and only refuses to grow', async (t) => {
  const provider = await startFakeProvider(t);
  const folder = tempFolder(t);
  const config = configFor(provider.port, await freePort(), 'openai/echo');
  config.gateway.conversations = { maxCount: 3, maxConversationBytes: 600 };
  writeDataFolder(folder, config);
  // Five conversations from before the quota, one of them past its own limit.
  const store = path.join(folder, '.kestrune', 'conversations');
  fs.mkdirSync(store, { mode: 0o700 });
  const ids = ['kept-before-0', 'kept-before-1', 'kept-before-2', 'kept-before-3', 'kept-before-large'];
  for (const [stamp, id] of ids.entries()) {
    const content = id.endsWith('large') ? 'z'.repeat(800) : `question ${stamp}`;
    fs.writeFileSync(path.join(store, `${id}.json`), JSON.stringify({ id, title: content.slice(0, 20), stamp, messages: [{ role: 'user', content }] }), { mode: 0o600 });
  }
  const large = fs.readFileSync(path.join(store, 'kept-before-large.json'));
  const gateway = await startGateway(t, gatewayEnv(folder));

  const list = await (await fetch(gateway.url('/api/conversations'), { headers: auth })).json();
  assert.deepEqual(list.conversations.map((c) => c.id).sort(), ids);
  for (const id of ids) {
    assert.equal((await fetch(gateway.url(`/api/conversations/${id}`), { headers: auth })).status, 200, id);
  }

  const cases = [
    // [what, id, messages, status, code]
    ['a new conversation', 'new-past-quota', [{ role: 'user', content: 'hello' }], 507, 'ERR_CONVERSATION_STORE_FULL'],
    ['the large one growing', 'kept-before-large', [{ role: 'user', content: 'z'.repeat(800) }, { role: 'assistant', content: 'ok' }, { role: 'user', content: 'more' }], 413, 'ERR_CONVERSATION_TOO_LARGE'],
    ['a small one growing', 'kept-before-0', [{ role: 'user', content: 'question 0' }, { role: 'assistant', content: 'ok' }, { role: 'user', content: 'more' }], 200],
  ];
  for (const [what, id, messages, status, code] of cases) {
    const response = await chat(gateway, '', { messages, conversation: id });
    assert.equal(response.status, status, what);
    const body = await response.json();
    if (code) assert.equal(body.code, code, what);
  }
  assert.ok(fs.readFileSync(path.join(store, 'kept-before-large.json')).equals(large));
  assert.equal(fs.existsSync(path.join(store, 'new-past-quota.json')), false);

  // Room below the count is made by deleting down to it.
  for (const id of ['kept-before-1', 'kept-before-2']) {
    assert.equal((await fetch(gateway.url(`/api/conversations/${id}`), { method: 'DELETE', headers: auth })).status, 204);
  }
  assert.equal((await chat(gateway, 'hello', { conversation: 'new-past-quota' })).status, 507);
  assert.equal((await fetch(gateway.url('/api/conversations/kept-before-3'), { method: 'DELETE', headers: auth })).status, 204);
  assert.equal((await chat(gateway, 'hello', { conversation: 'new-past-quota' })).status, 200);
  assert.equal(fs.readdirSync(store).length, 3);
});
