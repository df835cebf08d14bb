// The demo set-up: the service configured from the programs' shipped
// deployment settings, and the shipped catalog's Demo provider pointing at it.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { fileURLToPath } from 'node:url';

import { readIni } from '../lib/deployment_ini.js';
import { kDemoModels } from '../lib/demo_provider.js';
import { kDemoPrefix } from '../lib/product_site.js';
import { normalizeConfig } from '../lib/service_config.js';
import { tempFolder } from './helpers.js';

const kRoot = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const kDeployment = path.join(kRoot, 'resources', 'deployment.ini');
const kCatalog = path.join(kRoot, 'resources', 'catalog', 'catalog.ini');
const kScript = path.join(kRoot, 'server', 'scripts', 'demo_config.js');

function makeConfig(out, data) {
  execFileSync(process.execPath, [kScript, '--deployment', kDeployment, '--data', data, '--out', out],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  return JSON.parse(fs.readFileSync(out, 'utf8'));
}

test('demo configuration: the shipped deployment\'s ports and secrets, credentials of its own', (t) => {
  const folder = tempFolder(t);
  const out = path.join(folder, 'demo', 'service.json');
  const config = makeConfig(out, folder);
  const ini = readIni(kDeployment);
  const port = (address) => Number(new URL(address).port);

  assert.equal(config.configPage.port, port(ini.servers.configpage));
  assert.equal(config.configPage.path, new URL(ini.servers.configpage).pathname);
  assert.equal(config.configPage.standbyPort, port(ini.servers.standbyserverbase));
  assert.equal(config.downloadServer.port, port(ini.servers.downloadserver));
  assert.equal(config.updateServer.port, port(ini.servers.updateserver));
  assert.equal(config.productSite.port, port(ini.servers.productsite));
  assert.equal(config.objectStore.port, port(ini.objectstore.endpointform));
  assert.equal(config.configPage.signSuffix, ini.secrets.configsignsuffix);
  assert.equal(config.configPage.credentialKey, ini.secrets.credentialkey);
  assert.equal(config.updateServer.publicKey, ini.secrets.updatepublickey);
  assert.equal(config.host, '127.0.0.1');
  assert.doesNotThrow(() => normalizeConfig(config, folder));
  assert.equal(fs.statSync(out).mode & 0o777, 0o600);

  // Made once, then kept; another demo folder gets its own.
  assert.deepEqual(makeConfig(out, folder).objectStore, config.objectStore);
  const other = makeConfig(path.join(folder, 'other', 'service.json'), folder);
  assert.notEqual(other.objectStore.secretKey, config.objectStore.secretKey);
  assert.notEqual(other.objectStore.accessKey, config.objectStore.accessKey);
  assert.ok(config.objectStore.secretKey.length >= 40);
});

test('demo configuration: the shipped catalog\'s Demo provider is the product site\'s', () => {
  const catalog = readIni(kCatalog);
  const site = new URL(readIni(kDeployment).servers.productsite);
  const demo = Object.entries(catalog).filter(([name, s]) => /^model_\d+$/.test(name) && s.name === 'demo');
  assert.equal(demo.length, 1);
  const [section, provider] = demo[0];
  assert.ok(Number(section.split('_')[1]) < Number(catalog.model.count), 'counted in [Model]');
  assert.equal(provider.baseurl, `${site.origin}${kDemoPrefix}`);
  assert.equal(provider.api, 'openai-completions');
  for (let j = 0; j < Number(provider.count); j++) {
    const model = catalog[`${section}_${j}`];
    assert.ok(kDemoModels.includes(model.id), model.id);
    assert.equal(JSON.parse(model.config).id, model.id);
  }
});
