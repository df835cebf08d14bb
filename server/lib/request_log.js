// One line per request on standard output:
//   <time> <role> <METHOD> <path> <status> [<note>]
// The query and the headers are never written: the configuration query
// carries a signature and the store's and the provider's requests carry
// credentials. A handler adds a short note (an S3 error code, the outcome
// of a signature check) with `noteRequest`.

const kNote = Symbol('requestNote');

export function noteRequest(res, note) {
  res[kNote] = note;
}

// Bytes a log line must not carry as they are (control characters could
// forge lines), written as %XX.
function printable(text) {
  return text.replace(/[\x00-\x20\x7f]/g, (c) => `%${c.charCodeAt(0).toString(16).padStart(2, '0')}`);
}

export function requestNote(res) {
  return res[kNote] ?? '';
}

export function pathOf(url) {
  const at = url.indexOf('?');
  return at < 0 ? url : url.slice(0, at);
}

export function formatRequestLine(role, req, res) {
  const note = res[kNote] ? ` ${res[kNote]}` : '';
  return `${new Date().toISOString()} ${role} ${req.method} ${printable(pathOf(req.url))} ` +
    `${res.statusCode}${note}`;
}

// Wraps a request handler so that each request is logged once when its
// answer has gone out (or the connection closed first). A handler that
// throws answers 500 instead of taking the server down.
export function logged(role, handler, write = (line) => process.stdout.write(`${line}\n`)) {
  return (req, res) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      write(formatRequestLine(role, req, res));
    };
    res.on('finish', finish);
    res.on('close', finish);
    try {
      const result = handler(req, res);
      if (result && typeof result.catch === 'function') {
        result.catch((error) => failed(res, error));
      }
    } catch (error) {
      failed(res, error);
    }
  };
}

function failed(res, error) {
  process.stderr.write(`server error: ${error.message}\n`);
  if (!res.headersSent) {
    res.writeHead(500, { 'Content-Type': 'text/plain; charset=utf-8', 'Content-Length': 12 });
    res.end('server error');
  } else {
    res.destroy();
  }
}
