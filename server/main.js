#!/usr/bin/env node
// The maker's servers: configuration page, object store, download server,
// update server and product site, as configured by one JSON file.
//
// Usage: node main.js --config service.json [--role R ...] [--port N]
//          [--lifetime seconds] [--watch-stdin auto|1|0]
//
// --role      start only this role (repeatable): config, store, download,
//             update, site; by default every role whose section names a port
// --port      the port of the one role started (0: a free one)
// --lifetime  end after this many seconds (default: run until stopped)
// --watch-stdin  end when standard input closes; "auto" (the default) does
//             so when standard input is a pipe, so a starting test or
//             script takes the service down with it, while a terminal or a
//             service manager's /dev/null leaves it running
//
// Prints "listening <port> <role>" for each bound port and "ready" once all
// are bound, then one line per request. Exit codes: 2 for a faulty command line or configuration, 3 when
// a port cannot be bound, 0 after a stop (Ctrl+C, SIGTERM, stdin, lifetime).

import fs from 'node:fs';

import { endWhenAsked, PortError } from './lib/lifecycle.js';
import { parseOptions, UsageError } from './lib/options.js';
import { startService } from './lib/service.js';
import { ConfigError, loadConfig } from './lib/service_config.js';

function stdinIsPipe() {
  try {
    const stat = fs.fstatSync(0);
    return stat.isFIFO() || stat.isSocket();
  } catch {
    return false;
  }
}

async function main() {
  const options = parseOptions(process.argv.slice(2), {
    role: [], lifetime: '0', 'watch-stdin': 'auto',
  });
  if (!options.config) throw new UsageError('--config <file> is required');
  let port;
  if (options.port !== undefined) {
    port = Number(options.port);
    if (!Number.isInteger(port) || port < 0 || port > 65535) {
      throw new UsageError(`--port ${options.port} is not a port number`);
    }
  }
  const config = loadConfig(options.config);
  const service = await startService(config, { roles: options.role, port });
  for (const [label, bound] of Object.entries(service.ports)) {
    process.stdout.write(`listening ${bound} ${label}\n`);
  }
  process.stdout.write('ready\n');
  const watch = options['watch-stdin'] === 'auto' ? stdinIsPipe() : options['watch-stdin'] !== '0';
  endWhenAsked({
    watchStdin: watch,
    lifetimeSeconds: Number(options.lifetime) || 0,
    stop: service.close,
  });
}

main().catch((error) => {
  const known = error instanceof UsageError || error instanceof ConfigError;
  process.stderr.write(`lumbra-server: ${known || error instanceof PortError ? error.message : error.stack}\n`);
  process.exit(error instanceof PortError ? 3 : known ? 2 : 1);
});
