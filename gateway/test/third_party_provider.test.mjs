// The three provider APIs as a model server written by others speaks them
// (@copilotkit/aimock, answering from a fixture): the gateway's requests and
// its reading of the answers, whole and streamed, checked against an
// implementation that is not the gateway's own fake provider.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { answerOf, chat, configFor, freePort, gatewayEnv, startGateway, startServer, tempFolder, writeDataFolder } from './helpers.mjs';

const MOCK_SERVER = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'node_modules', '@copilotkit', 'aimock', 'dist', 'cli.js');
const QUESTION = 'Which road leads to the old harbour?';
const ANSWER = 'Take the road along the river, then the second bridge.';

async function startMockServer(t) {
  const folder = tempFolder(t);
  const fixtures = path.join(folder, 'fixtures.json');
  fs.writeFileSync(fixtures, JSON.stringify({ fixtures: [{ match: { userMessage: QUESTION }, response: { content: ANSWER } }] }));
  const port = await freePort();
  await startServer(t, process.execPath, [MOCK_SERVER, '--host', '127.0.0.1', '--port', String(port), '--fixtures', fixtures], /listening on/);
  return port;
}

test('each API answers whole and streamed from a model server written by others', async (t) => {
  const port = await startMockServer(t);
  for (const provider of ['openai', 'anthropic', 'google']) {
    await t.test(provider, async (t2) => {
      const folder = tempFolder(t2);
      writeDataFolder(folder, configFor(port, await freePort(), `${provider}/mock-model`), '# Harbour Guide\n');
      const gateway = await startGateway(t2, gatewayEnv(folder));
      for (const stream of [false, true]) {
        const answer = await answerOf(await chat(gateway, QUESTION, { stream }), stream);
        assert.equal(answer.error, null, `${provider}, stream ${stream}`);
        assert.equal(answer.text, ANSWER, `${provider}, stream ${stream}`);
      }
    });
  }
});
