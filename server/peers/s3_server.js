// The object store as a loopback peer for the tests and the benchmark:
// several buckets under one folder, and large synthetic objects that need no
// file on disk. Like the service's store it checks the SigV4 signature of
// every request, so a client with a wrong secret is refused.
//
// Usage: node s3_server.js --credentials creds.json [--port 0] [--region auto]
//          [--root folder] [--object bucket/key=size ...] [--announce-less N]
//          [--lifetime seconds] [--watch-stdin 0]
//
// creds.json holds {"accessKey": "...", "secretKey": "..."}. Objects are the
// files under <root>/<bucket>/<key>, and synthetic objects of the given size
// whose byte i is i % 251.
// --announce-less N makes HEAD report N bytes fewer than GET then sends, as a
// store whose object changed between the two requests would.
// Each request is reported on standard output as "<METHOD> <path> <status> <code>".

import fs from 'node:fs';
import http from 'node:http';

import { createObjectStore, folderBucket } from '../lib/object_store.js';
import { parseOptions } from '../lib/options.js';
import { requestNote } from '../lib/request_log.js';
import { startPeer } from './peer_start.js';

const options = parseOptions(process.argv.slice(2), {
  region: 'auto',
  object: [],
  'announce-less': '0',
});
const credentials = JSON.parse(fs.readFileSync(options.credentials, 'utf8'));

const synthetic = new Map();
for (const entry of options.object) {
  const at = entry.lastIndexOf('=');
  synthetic.set(entry.slice(0, at), Number(entry.slice(at + 1)));
}

// 251 * 4096 bytes: a whole number of pattern periods, so blocks repeat.
const kPatternBlock = (() => {
  const block = Buffer.alloc(251 * 4096);
  for (let i = 0; i < block.length; i++) block[i] = i % 251;
  return block;
})();

function* patternBytes(start, end) {
  for (let at = start; at <= end;) {
    const offset = at % 251;
    const n = Math.min(kPatternBlock.length - offset, end - at + 1);
    yield kPatternBlock.subarray(offset, offset + n);
    at += n;
  }
}

function findObject(bucket, key) {
  const size = synthetic.get(`${bucket}/${key}`);
  if (size !== undefined) {
    return { size, modified: new Date(0), open: (start, end) => patternBytes(start, end) };
  }
  if (!options.root) return null;
  return folderBucket(bucket, `${options.root}/${bucket}`)(bucket, key);
}

const store = createObjectStore(
  { accessKey: credentials.accessKey, secretKey: credentials.secretKey, region: options.region },
  findObject,
  { announceLess: Number(options['announce-less']) },
);

const server = http.createServer((req, res) => {
  res.on('finish', () => {
    process.stdout.write(`${req.method} ${req.url} ${res.statusCode} ${requestNote(res)}\n`);
  });
  store(req, res);
});

startPeer(server, options, 'store');
