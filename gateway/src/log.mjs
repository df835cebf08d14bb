// The gateway's output: Corvane sends it into kestrune.dat. One line per
// request and one per provider error. Request lines name the path only, never
// the query, headers or body; what a line may still carry from elsewhere (an
// error's text that quotes an address or a header) is masked here, so that
// neither the token, a one-time code nor a session ever reaches the file.

const SECRETS = [
  // Query values that hold a credential.
  [/([?&](?:token|code|access_token|key|api_key)=)[^&\s"'#]+/gi, '$1***'],
  // The gateway's cookies, the session's and the old one of the token.
  [/\b(kestrune_(?:session|token)_\d+=)[^;\s"']+/g, '$1***'],
  // A session written out on its own.
  [/\bv1\.\d+\.[A-Za-z0-9_-]{16,}\.[A-Za-z0-9_-]{43}\b/g, '***'],
  [/\b(Bearer)\s+[\w.~+/=*-]+/gi, '$1 ***'],
];

export function maskSecrets(text) {
  return SECRETS.reduce((out, [pattern, replacement]) => out.replace(pattern, replacement), String(text));
}

export function logLine(text) {
  process.stdout.write(`${new Date().toISOString()} ${maskSecrets(text).replace(/[\r\n]+/g, ' ')}\n`);
}
