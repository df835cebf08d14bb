// Reading kestrune.json: where it is looked for, "${VAR}" references,
// comments, and the problems that stop the gateway with a message.

import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import {
  configPath, dataFolderOfPackage, DEFAULT_PORT, parseConfigText, resolveConfig, StartError, substitute,
} from '../src/config.mjs';
import { resolveModel } from '../src/chat.mjs';

test('"${VAR}" references take the environment\'s values', () => {
  const env = { A: 'alpha', B: 'beta', EMPTY: '' };
  const cases = [
    ['${A}', 'alpha', []],
    ['pre-${A}-${B}-post', 'pre-alpha-beta-post', []],
    ['${EMPTY}', '', []],
    ['${UNSET}', '', ['UNSET']],
    ['$A and {A} and ${ A }', '$A and {A} and ${ A }', []],
    ['no references', 'no references', []],
  ];
  for (const [raw, expected, missing] of cases) {
    const names = new Set();
    assert.equal(substitute(raw, env, names), expected, raw);
    assert.deepEqual([...names], missing, raw);
  }
  assert.deepEqual(
    substitute({ list: ['${A}', 7, true, null], nested: { key: '${B}' } }, env),
    { list: ['alpha', 7, true, null], nested: { key: 'beta' } });
});

test('comments are allowed, as Corvane\'s reader allows them', () => {
  const text = '\uFEFF{\n  // the port\n  "gateway": { "port": 1234 /* inline */ },\n  "url": "http://x//y" /* a slash pair inside text stays */\n}';
  assert.deepEqual(parseConfigText(text, 'k.json'), { gateway: { port: 1234 }, url: 'http://x//y' });
  for (const bad of ['{"a": }', '[1, 2]', '"text"', '']) {
    assert.throws(() => parseConfigText(bad, 'k.json'), StartError, bad);
  }
});

test('the configuration is looked for beside the plugin folder the gateway runs from', () => {
  const data = path.join(path.sep, 'home', 'u', '.local', 'share', 'LumbraKestrune');
  const packageDir = path.join(data, 'plugin', 'node_modules', 'kestrune');
  assert.equal(dataFolderOfPackage(packageDir), data);
  assert.equal(dataFolderOfPackage(path.join(path.sep, 'src', 'gateway')), null);

  const inData = path.join(data, '.kestrune', 'kestrune.json');
  assert.equal(configPath({}, packageDir), inData);
  assert.equal(configPath({ KESTRUNE_CONFIG_PATH: '/elsewhere/k.json' }, packageDir), '/elsewhere/k.json');
  assert.equal(configPath({ KESTRUNE_HOME: '/home/u/data' }, '/src/gateway'), '/home/u/data/.kestrune/kestrune.json');
  assert.throws(() => configPath({}, '/src/gateway'), /KESTRUNE_CONFIG_PATH/);
});

test('the token, the port and the providers are resolved', () => {
  const raw = {
    gateway: { port: 20001, auth: { mode: 'token', token: '${KESTRUNE_WEBUI_TOKEN}' } },
    models: { providers: { OpenAI: { api: 'openai-completions', apiKey: '${OPENAI_API_KEY}', baseUrl: 'http://h/v1', models: [{ id: 'Gpt-X', maxTokens: 100000 }] } } },
    agents: { defaults: { model: { primary: 'openai/gpt-x' }, workspace: '${KESTRUNE_WORKSPACE}', models: { 'OPENAI/GPT-X': { alias: 'GPT X' } } } },
  };
  const config = resolveConfig(raw, { KESTRUNE_WEBUI_TOKEN: 't0k', OPENAI_API_KEY: 'key', KESTRUNE_WORKSPACE: '/ws' }, '/d/.kestrune/kestrune.json');
  assert.equal(config.port, 20001);
  assert.equal(config.token, 't0k');
  assert.equal(config.workspace, '/ws');
  assert.equal(config.defaultWorkspace, '/d/.kestrune/workspace');
  assert.equal(config.providers.OpenAI.apiKey, 'key');
  // Provider, model and alias are matched without regard to letter case.
  const model = resolveModel(config);
  assert.deepEqual([model.id, model.name, model.api, model.maxTokens], ['Gpt-X', 'GPT X', 'openai-completions', 8192]);

  // A custom model as Corvane writes it: the template names the OpenAI API
  // even under another provider, whose own API is the one spoken.
  const custom = resolveConfig({
    models: { providers: { anthropic: { api: 'anthropic-messages', models: [{ id: 'my-model', api: 'openai-completions' }] } } },
    agents: { defaults: { model: { primary: 'anthropic/my-model' } } },
  }, { KESTRUNE_WEBUI_TOKEN: 't' }, '/k.json');
  assert.equal(resolveModel(custom).api, 'anthropic-messages');

  const defaults = resolveConfig({}, { KESTRUNE_WEBUI_TOKEN: 't' }, '/k.json');
  assert.equal(defaults.port, DEFAULT_PORT);
  assert.equal(defaults.primary, '');
  assert.deepEqual(defaults.conversationLimits, { maxCount: 1000, maxTotalBytes: 200 * 1024 * 1024, maxConversationBytes: 8 * 1024 * 1024 });
  const lowered = resolveConfig({ gateway: { conversations: { maxCount: 10 } } }, { KESTRUNE_WEBUI_TOKEN: 't' }, '/k.json');
  assert.deepEqual(lowered.conversationLimits, { ...defaults.conversationLimits, maxCount: 10 });
  // A one-time code lives a minute unless made to expire sooner.
  assert.equal(defaults.codeSeconds, 60);
  assert.equal(resolveConfig({ gateway: { auth: { codeSeconds: 0.25 } } }, { KESTRUNE_WEBUI_TOKEN: 't' }, '/k.json').codeSeconds, 0.25);
});

test('problems that stop the gateway name what is wrong', () => {
  const env = { KESTRUNE_WEBUI_TOKEN: 't' };
  const cases = [
    [{ gateway: { port: 0 } }, env, /gateway\.port/],
    [{ gateway: { port: 70000 } }, env, /gateway\.port/],
    [{ gateway: { port: 'x' } }, env, /gateway\.port/],
    [{ gateway: [] }, env, /"gateway" must be an object/],
    [{ gateway: { auth: { mode: 'password' } } }, env, /auth\.mode/],
    [{ gateway: { auth: { token: '${KESTRUNE_WEBUI_TOKEN}' } } }, {}, /KESTRUNE_WEBUI_TOKEN.*not set/],
    [{ gateway: { auth: { token: '${KESTRUNE_WEBUI_TOKEN}' } } }, { KESTRUNE_WEBUI_TOKEN: '' }, /KESTRUNE_WEBUI_TOKEN/],
    [{ gateway: { auth: { codeSeconds: 0 } } }, env, /gateway\.auth\.codeSeconds/],
    [{ gateway: { auth: { codeSeconds: 61 } } }, env, /gateway\.auth\.codeSeconds.*at most 60/],
    [{ gateway: { auth: { codeSeconds: '30' } } }, env, /gateway\.auth\.codeSeconds/],
    [{ models: { providers: [] } }, env, /models\.providers/],
    [{ models: { providers: { p: { models: {} } } } }, env, /provider "p"/],
    [{ gateway: { conversations: [] } }, env, /"gateway\.conversations" must be an object/],
    [{ gateway: { conversations: { maxCount: 0 } } }, env, /gateway\.conversations\.maxCount/],
    [{ gateway: { conversations: { maxTotalBytes: '200' } } }, env, /gateway\.conversations\.maxTotalBytes/],
    [{ gateway: { conversations: { maxConversationBytes: 1.5 } } }, env, /gateway\.conversations\.maxConversationBytes/],
  ];
  for (const [raw, environment, message] of cases) {
    assert.throws(() => resolveConfig(raw, environment, '/k.json'), (error) => error instanceof StartError && message.test(error.message), JSON.stringify(raw));
  }
});
