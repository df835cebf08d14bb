// The configuration page as a loopback peer for the tests, with the
// programs' secrets read from a deployment settings file and a few answers
// that a real server never gives, to test how the programs take them.
//
// Usage: node config_server.js --settings deployment.ini --credentials creds.json
//          [--port 0] [--path /api/config] [--raw-dir folder] [--delay-ms 0]
//          [--lifetime seconds] [--watch-stdin 0]
//
// The signing suffix and the credential key come from the [Secrets] section
// of the deployment settings file. creds.json holds {"aid", "ak", "sk",
// "bucket"}; a value given as {"raw": "text"} is sent as that text instead of
// being enciphered (for answers that must not decipher).
//
// Paths (the signed query is the same for all of them):
//   <path>              result 1 with cf_config
//   <path>/no-cf        result 1 without cf_config
//   <path>/raw/NAME     the file NAME of --raw-dir, verbatim
// A wrong or missing signature is answered with 403 and result 0. Each
// request is reported on standard output as "<path> signature-ok" or
// "<path> signature-bad".

import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { createConfigPage } from '../lib/config_page.js';
import { readDeploymentSecrets } from '../lib/deployment_ini.js';
import { parseOptions } from '../lib/options.js';
import { startPeer } from './peer_start.js';

const options = parseOptions(process.argv.slice(2), { 'delay-ms': '0', path: '/api/config' });
const secrets = readDeploymentSecrets(options.settings);
const given = options.credentials ? JSON.parse(fs.readFileSync(options.credentials, 'utf8')) : {};

const answers = (below, standard) => {
  if (below === '/no-cf') return JSON.stringify({ result: 1, msg: 'ok' });
  const raw = /^\/raw\/([A-Za-z0-9_.-]+)$/.exec(below);
  if (raw && options['raw-dir']) {
    try {
      return fs.readFileSync(path.join(options['raw-dir'], raw[1]), 'utf8');
    } catch {
      return null;
    }
  }
  return below === '' ? standard() : null;
};

const page = createConfigPage({
  path: options.path,
  signSuffix: secrets.configsignsuffix,
  credentialKey: secrets.credentialkey,
  credentials: { accountId: given.aid, accessKey: given.ak, secretKey: given.sk, bucket: given.bucket },
}, {
  answers,
  delayMs: Number(options['delay-ms']),
  onChecked: (route, valid) => process.stdout.write(`${route} ${valid ? 'signature-ok' : 'signature-bad'}\n`),
});

startPeer(http.createServer(page), options, 'config');
