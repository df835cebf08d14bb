#!/usr/bin/env node
// The gateway's command line: "kestrune gateway run" serves the web chat and
// the chat API on 127.0.0.1 with the configuration Corvane writes.

import fs from 'node:fs';
import module from 'node:module';
import path from 'node:path';
import { configPath, loadConfig, StartError } from './src/config.mjs';
import { logLine } from './src/log.mjs';
import { readinessPipe } from './src/ready.mjs';

const USAGE = 'usage: kestrune gateway run\n       kestrune --version';

function version() {
  const file = new URL('./package.json', import.meta.url);
  return JSON.parse(fs.readFileSync(file, 'utf8')).version;
}

function fail(message, code = 1) {
  process.stderr.write(`${message}\n`);
  process.exit(code);
}

// Node.js keeps the code it compiled from the gateway's modules in the state
// folder beside the configuration, so that a start after the first one
// skips most of the compiling. Only the modules loaded after this call are
// kept: the few above are what finding the folder needs. A folder that
// cannot be used only costs the time it would have saved.
function enableCompileCache() {
  let file;
  try {
    file = configPath();
  } catch {
    return;  // the start fails with its own message below
  }
  try {
    module.enableCompileCache?.(path.join(path.dirname(file), 'compile-cache'));
  } catch {
    // no cache
  }
}

async function run() {
  enableCompileCache();
  // The server and everything it uses are loaded now, so they come from
  // the cache.
  const { createGateway } = await import('./src/server.mjs');
  const ready = readinessPipe();
  // Whatever ends the gateway before it listens closes the pipe without a
  // line, which is how the starter tells a failed start from a slow one.
  process.on('exit', () => ready.close());
  let config;
  try {
    config = loadConfig();
  } catch (error) {
    if (error instanceof StartError) fail(error.message);
    throw error;
  }
  const server = createGateway(config);
  server.on('error', (error) => {
    if (error.code === 'EADDRINUSE') {
      fail(`kestrune: port ${config.port} on 127.0.0.1 is already in use (another gateway may be running); the gateway did not start`);
    }
    if (error.code === 'EACCES') fail(`kestrune: no permission to listen on port ${config.port}`);
    fail(`kestrune: cannot listen on port ${config.port}: ${error.message}`);
  });
  server.listen(config.port, '127.0.0.1', () => {
    const note = config.bind && config.bind !== 'loopback' ? ` ("gateway.bind" "${config.bind}" is served on loopback only)` : '';
    logLine(`kestrune ${version()}: gateway listening on http://127.0.0.1:${server.address().port}${note}, model ${config.primary || '(none)'}, configuration ${config.file}`);
    ready.signal(server.address().port);
    // The compiled code is written now rather than at the end, which a
    // killed gateway never reaches.
    setImmediate(() => module.flushCompileCache?.());
  });
  const stop = (signal) => {
    logLine(`kestrune: stopping on ${signal}`);
    server.close();
    server.closeAllConnections();
    process.exit(0);
  };
  process.on('SIGTERM', () => stop('SIGTERM'));
  process.on('SIGINT', () => stop('SIGINT'));
}

const args = process.argv.slice(2);
if (args.length === 2 && args[0] === 'gateway' && args[1] === 'run') {
  run();
} else if (args.length === 1 && (args[0] === '--version' || args[0] === '-v')) {
  process.stdout.write(`${version()}\n`);
} else if (args.length === 1 && (args[0] === '--help' || args[0] === '-h' || args[0] === 'help')) {
  process.stdout.write(`${USAGE}\n`);
} else {
  fail(USAGE, 2);
}
