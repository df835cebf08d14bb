// The demo configuration of the service: the ports, paths and secrets of a
// deployment settings file (the programs' own, so they find and trust the
// service), the build's bundles, release and catalog, and object-store
// credentials of its own, made fresh the first time and kept afterwards.

import crypto from 'node:crypto';
import fs from 'node:fs';

import { readIni } from './deployment_ini.js';
import { UsageError } from './options.js';

const kLoopbackHosts = new Set(['127.0.0.1', 'localhost', '[::1]']);

// The port and path of a deployment address, which must be on this machine.
function local(address, name) {
  let url;
  try {
    url = new URL(address);
  } catch {
    throw new UsageError(`the deployment value ${name} is not an address: "${address}"`);
  }
  if (!kLoopbackHosts.has(url.hostname)) {
    throw new UsageError(`the deployment value ${name} points at ${url.hostname}, not at this ` +
      'machine; the demo serves loopback addresses only');
  }
  const port = Number(url.port || (url.protocol === 'https:' ? 443 : 80));
  return { port, path: url.pathname };
}

function randomText(length, alphabet) {
  const bytes = crypto.randomBytes(length);
  return Array.from(bytes, (b) => alphabet[b % alphabet.length]).join('');
}

export function freshCredentials() {
  const upper = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  const any = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
  return {
    accountId: crypto.randomBytes(16).toString('hex'),
    accessKey: `LKDEMO${randomText(14, upper)}`,
    secretKey: randomText(40, any),
    bucket: 'lumbra-bundles',
  };
}

export function keptCredentials(file) {
  try {
    const old = JSON.parse(fs.readFileSync(file, 'utf8')).objectStore ?? {};
    if (['accessKey', 'secretKey', 'bucket'].every((k) => typeof old[k] === 'string' && old[k])) {
      return { accountId: old.accountId ?? '', accessKey: old.accessKey, secretKey: old.secretKey,
        bucket: old.bucket };
    }
  } catch {
    // No usable earlier configuration: make new credentials.
  }
  return null;
}

export function demoConfig(deploymentFile, dataFolder, credentials) {
  const ini = readIni(deploymentFile);
  const servers = ini.servers ?? {};
  const secrets = ini.secrets ?? {};
  const page = local(servers.configpage, 'ConfigPage');
  const config = {
    host: '127.0.0.1',
    dataFolder,
    configPage: {
      port: page.port,
      path: page.path,
      signSuffix: secrets.configsignsuffix,
      credentialKey: secrets.credentialkey,
    },
    objectStore: {
      port: local((ini.objectstore?.endpointform ?? '').replace('%s', 'localhost'), 'EndpointForm').port,
      region: 'auto',
      ...credentials,
    },
    downloadServer: { port: local(servers.downloadserver, 'DownloadServer').port },
    updateServer: { port: local(servers.updateserver, 'UpdateServer').port, publicKey: secrets.updatepublickey ?? '' },
    productSite: { port: local(servers.productsite, 'ProductSite').port, demoProvider: true },
  };
  if (servers.standbyserverbase) {
    config.configPage.standbyPort = local(servers.standbyserverbase, 'StandbyServerBase').port;
  }
  return config;
}
