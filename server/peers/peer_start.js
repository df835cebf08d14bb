// What the loopback peers share: binding 127.0.0.1 only, telling the
// starter which port was taken ("listening <port>" as the first line), and
// ending by themselves when standard input closes or the lifetime (600 s
// by default) runs out. "--watch-stdin 0" leaves standard input alone, for
// a peer started from a shell.

import { endWhenAsked, listen } from '../lib/lifecycle.js';

export async function startPeer(server, options, role = 'peer') {
  try {
    const port = await listen(server, { role, port: Number(options.port || 0) });
    process.stdout.write(`listening ${port}\n`);
  } catch (error) {
    process.stderr.write(`${error.message}\n`);
    process.exit(3);
  }
  endWhenAsked({
    watchStdin: options['watch-stdin'] !== '0',
    lifetimeSeconds: Number(options.lifetime || 600),
    stop: () => new Promise((resolve) => {
      server.close(() => resolve());
      if (server.closeAllConnections) server.closeAllConnections();
    }),
  });
}
