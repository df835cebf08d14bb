// One line per request on standard output:
//   <time> <role> <METHOD> <path> <status> [<note>] [aborted|timed-out]
// A request whose answer did not go out whole ends in "aborted" (the
// connection closed first) or "timed-out" (the server's request timeout cut
// it off). Its status is the one the client was sent: the handler's when
// its headers went out, the 408 Node.js sends on a request timeout, or 0
// when nothing was answered at all.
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

// `cutOff` is '' for an answer that went out whole, else 'aborted' or
// 'timed-out'. A response object says 200 until told otherwise, so its
// status counts only once its headers were sent.
export function formatRequestLine(role, req, res, cutOff = '') {
  let status = res.statusCode;
  if (cutOff && !res.headersSent) status = cutOff === 'timed-out' ? 408 : 0;
  const note = res[kNote] ? ` ${res[kNote]}` : '';
  return `${new Date().toISOString()} ${role} ${req.method} ${printable(pathOf(req.url))} ` +
    `${status}${note}${cutOff ? ` ${cutOff}` : ''}`;
}

// Wraps a request handler so that each request is logged once when its
// answer has gone out (or the connection closed first). A handler that
// throws answers 500 instead of taking the server down.
export function logged(role, handler, write = (line) => process.stdout.write(`${line}\n`)) {
  return (req, res) => {
    let done = false;
    let timedOut = false;
    // Node.js answers a request past its timeout itself, with a bare 408
    // written beside the response object, and breaks the connection; the
    // error it ends the socket with is the only sign of that left to us.
    const socket = req.socket;
    const onSocketError = (error) => {
      if (error.code === 'ERR_HTTP_REQUEST_TIMEOUT') timedOut = true;
    };
    socket.on('error', onSocketError);
    const finish = (cutOff) => {
      if (done) return;
      done = true;
      socket.removeListener('error', onSocketError);
      write(formatRequestLine(role, req, res, cutOff));
    };
    res.on('finish', () => finish(''));
    res.on('close', () => finish(timedOut ? 'timed-out' : 'aborted'));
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
