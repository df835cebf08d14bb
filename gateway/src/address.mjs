// The gateway answers only under its own loopback names. A web page whose
// site name was made to point at 127.0.0.1 (DNS rebinding) reaches the port
// with its own name in "Host"; a page of any other origin that calls the
// gateway names that origin in "Origin". Neither gets an answer, not even
// the open status ones.

const LOOPBACK_NAMES = ['127.0.0.1', 'localhost', '[::1]'];

// "name:port" for each loopback name; a browser leaves out port 80.
export function ownHosts(port) {
  const hosts = new Set(LOOPBACK_NAMES.map((name) => `${name}:${port}`));
  if (port === 80) for (const name of LOOPBACK_NAMES) hosts.add(name);
  return hosts;
}

// Null when the request names the gateway itself; otherwise the status and
// the reason to answer with.
export function addressProblem(headers, port) {
  const hosts = ownHosts(port);
  const host = typeof headers.host === 'string' ? headers.host.toLowerCase() : '';
  if (!hosts.has(host)) {
    return { status: 421, error: 'this gateway answers only under its loopback address' };
  }
  const origin = headers.origin;
  if (origin !== undefined) {
    const text = String(origin).toLowerCase();
    if (!text.startsWith('http://') || !hosts.has(text.slice('http://'.length))) {
      return { status: 403, error: 'requests from other sites are not accepted' };
    }
  }
  return null;
}
