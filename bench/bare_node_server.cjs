'use strict';
// The peer of the gateway's start and memory figures: the smallest HTTP
// server Node.js runs, on 127.0.0.1, answering every request with 200. Once
// it listens it writes the same line the gateway writes, "ready <port>", on
// the descriptor KESTRUNE_READY_FD names, so both are timed the same way.
// CommonJS, as a bare server is usually written: it loads the HTTP module
// alone, without the lazily loaded parts an ES-module import of it reads.
//
//   node bench/bare_node_server.cjs [port]   (default: any free port)

const fs = require('node:fs');
const http = require('node:http');

const server = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/plain' });
  res.end('ok\n');
});
server.listen(Number(process.argv[2] ?? 0), '127.0.0.1', () => {
  const fd = Number(process.env.KESTRUNE_READY_FD);
  if (fd >= 3) {
    fs.writeSync(fd, `ready ${server.address().port}\n`);
    fs.closeSync(fd);
  }
});
process.on('SIGTERM', () => process.exit(0));
