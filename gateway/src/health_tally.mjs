// Both programs ask "HEAD /" every few seconds for as long as they run; a
// line for each would fill the log by megabytes a day and bury the lines
// that matter (a support bundle once held 197 checks in 210 lines). Answered
// checks are counted instead: the first is logged as any request, later ones
// as one line an hour with their number. A check that is not answered 200 is
// logged as it comes.

const HEALTH_PATHS = new Set(['/', '/health']);

export function isHealthCheck(method, path) {
  return (method === 'HEAD' && HEALTH_PATHS.has(path)) || (method === 'GET' && path === '/health');
}

export class HealthTally {
  constructor({ every = 60 * 60 * 1000, now = () => Date.now() } = {}) {
    this.every = every;
    this.now = now;
    this.count = 0;
    this.since = null;
  }

  // The line to write for an answered check: the request's own for the
  // first, the count once the hour is over, else null.
  record(method, path, status, line) {
    if (!isHealthCheck(method, path) || status !== 200) return line;
    const now = this.now();
    if (this.since === null) {
      this.since = now;
      return line;
    }
    this.count += 1;
    if (now - this.since < this.every) return null;
    const minutes = Math.round((now - this.since) / 60000);
    const summary = `${this.count} health checks answered 200 in the last ${minutes} min`;
    this.since = now;
    this.count = 0;
    return summary;
  }
}
