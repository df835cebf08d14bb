// Binding the servers and ending the process. Servers bind to loopback
// unless the configuration names another address. A starter learns each
// port from a "listening <port> <role>" line on standard output (port 0
// picks a free one). The process ends when its standard input closes (its
// starter went away), when its lifetime runs out, or on SIGINT/SIGTERM, so
// that no instance started by a test outlives the test.

export const kDefaultHost = '127.0.0.1';

// A port that could not be bound, with the words a person needs.
export class PortError extends Error {
  constructor(role, host, port, cause) {
    const why = cause.code === 'EADDRINUSE' ? 'is already in use'
      : cause.code === 'EACCES' ? 'may not be bound by this user'
        : `cannot be bound (${cause.code || cause.message})`;
    super(`${role}: port ${port} on ${host} ${why}`);
    this.code = cause.code;
  }
}

// Resolves with the bound port once the server listens, rejects with a
// PortError when the port is taken.
export function listen(server, { role, host = kDefaultHost, port = 0 }) {
  return new Promise((resolve, reject) => {
    const onError = (error) => reject(new PortError(role, host, port, error));
    server.once('error', onError);
    server.listen({ host, port: Number(port), exclusive: true }, () => {
      server.removeListener('error', onError);
      resolve(server.address().port);
    });
  });
}

// Ends the process as asked: `watchStdin` ties its life to the starter's
// end of standard input, `lifetimeSeconds` (0 or absent: none) bounds it.
// `stop` closes what is open and must resolve soon.
export function endWhenAsked({ watchStdin, lifetimeSeconds, stop }) {
  let stopping = false;
  const end = (code) => {
    if (stopping) return;
    stopping = true;
    const force = setTimeout(() => process.exit(code), 2000);
    force.unref();
    Promise.resolve()
      .then(stop)
      .catch(() => {})
      .finally(() => process.exit(code));
  };
  if (watchStdin) {
    process.stdin.on('end', () => end(0));
    process.stdin.on('close', () => end(0));
    process.stdin.on('error', () => end(0));
    process.stdin.resume();
  }
  if (lifetimeSeconds > 0) {
    setTimeout(() => end(0), lifetimeSeconds * 1000).unref();
  }
  process.on('SIGINT', () => end(0));
  process.on('SIGTERM', () => end(0));
  return end;
}
