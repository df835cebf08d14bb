// Finding, reading and checking kestrune.json. The file is the one Corvane
// writes: JSON in which comments are allowed, string values that may refer to
// environment variables as "${NAME}", a gateway section (port, bind, auth,
// the quota of the kept conversations), the providers under models.providers
// with their prices, the currency, the spending caps under "usage", and the
// agent defaults.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import stripJsonComments from 'strip-json-comments';
import { CODE_LIFE_SECONDS } from './auth.mjs';
import { parseStoreLimits } from './conversations.mjs';
import { parseLimits } from './limits.mjs';
import { parseCurrency, parseSpendingCaps } from './prices.mjs';

export const DEFAULT_PORT = 18789;

// A problem that stops the gateway before it listens; its message is shown
// as it stands.
export class StartError extends Error {}

// The data folder that holds the plugin folder this package runs from:
// <data>/plugin/node_modules/kestrune/ -> <data>. Null when the package does
// not sit inside a plugin folder (a development checkout, for example).
export function dataFolderOfPackage(packageDir) {
  const parts = path.resolve(packageDir).split(path.sep);
  const n = parts.length;
  if (n >= 4 && parts[n - 1] === 'kestrune' && parts[n - 2] === 'node_modules' && parts[n - 3] === 'plugin') {
    return parts.slice(0, n - 3).join(path.sep) || path.sep;
  }
  return null;
}

const PACKAGE_DIR = path.dirname(path.dirname(fileURLToPath(import.meta.url)));

// KESTRUNE_CONFIG_PATH when set; else .kestrune/kestrune.json in the data
// folder around the plugin folder; else in KESTRUNE_HOME.
export function configPath(env = process.env, packageDir = PACKAGE_DIR) {
  if (env.KESTRUNE_CONFIG_PATH) return env.KESTRUNE_CONFIG_PATH;
  const data = dataFolderOfPackage(packageDir) || env.KESTRUNE_HOME;
  if (!data) {
    throw new StartError('kestrune: no configuration file: set KESTRUNE_CONFIG_PATH or KESTRUNE_HOME');
  }
  return path.join(data, '.kestrune', 'kestrune.json');
}

// Replaces every "${NAME}" inside string values with the variable's value.
// Names of variables that are not set are collected in `missing`; their
// references become empty text.
export function substitute(value, env, missing = new Set()) {
  if (typeof value === 'string') {
    return value.replace(/\$\{([A-Za-z_][A-Za-z0-9_]*)\}/g, (_, name) => {
      if (env[name] === undefined) {
        missing.add(name);
        return '';
      }
      return env[name];
    });
  }
  if (Array.isArray(value)) return value.map((item) => substitute(item, env, missing));
  if (value && typeof value === 'object') {
    const out = {};
    for (const [key, item] of Object.entries(value)) out[key] = substitute(item, env, missing);
    return out;
  }
  return value;
}

// The variable names that a raw string value refers to.
export function referencedVariables(raw) {
  if (typeof raw !== 'string') return [];
  return [...raw.matchAll(/\$\{([A-Za-z_][A-Za-z0-9_]*)\}/g)].map((m) => m[1]);
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// Member of an object by name without regard to ASCII letter case, as
// Corvane matches provider names and model references.
export function memberIgnoringCase(object, name) {
  if (!isObject(object)) return undefined;
  if (Object.hasOwn(object, name)) return [name, object[name]];
  const lower = name.toLowerCase();
  for (const [key, value] of Object.entries(object)) {
    if (key.toLowerCase() === lower) return [key, value];
  }
  return undefined;
}

export function parseConfigText(text, file) {
  let document;
  try {
    document = JSON.parse(stripJsonComments(text.replace(/^\uFEFF/, '')));
  } catch (error) {
    throw new StartError(`kestrune: the configuration ${file} is not valid JSON: ${error.message}`);
  }
  if (!isObject(document)) {
    throw new StartError(`kestrune: the configuration ${file} is not a JSON object`);
  }
  return document;
}

// Reads and checks the configuration; everything the gateway needs from it
// comes back resolved. Throws StartError with a message for the user.
export function loadConfig(env = process.env, packageDir = PACKAGE_DIR) {
  const file = configPath(env, packageDir);
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (error) {
    const why = error.code === 'ENOENT' ? 'does not exist' : `cannot be read (${error.code || error.message})`;
    throw new StartError(`kestrune: the configuration ${file} ${why}`);
  }
  const raw = parseConfigText(text, file);
  return resolveConfig(raw, env, file);
}

// The configuration as it reads now, for a gateway that already runs.
export function configFromText(text, env, file) {
  return resolveConfig(parseConfigText(text, file), env, file);
}

export function resolveConfig(raw, env, file) {
  const problem = (what) => new StartError(`kestrune: the configuration ${file}: ${what}`);
  const gatewayRaw = raw.gateway === undefined ? {} : raw.gateway;
  if (!isObject(gatewayRaw)) throw problem('"gateway" must be an object');

  let port = DEFAULT_PORT;
  if (gatewayRaw.port !== undefined) {
    port = typeof gatewayRaw.port === 'string' ? Number(substitute(gatewayRaw.port, env)) : gatewayRaw.port;
    if (!Number.isInteger(port) || port < 1 || port > 65535) {
      throw problem('"gateway.port" must be a port number from 1 to 65535');
    }
  }

  const auth = gatewayRaw.auth === undefined ? {} : gatewayRaw.auth;
  if (!isObject(auth)) throw problem('"gateway.auth" must be an object');
  if (auth.mode !== undefined && auth.mode !== 'token') {
    throw problem(`"gateway.auth.mode" "${auth.mode}" is not supported; use "token"`);
  }
  const tokenRaw = auth.token === undefined ? '${KESTRUNE_WEBUI_TOKEN}' : auth.token;
  if (typeof tokenRaw !== 'string') throw problem('"gateway.auth.token" must be text');
  const tokenMissing = new Set();
  const token = substitute(tokenRaw, env, tokenMissing);
  if (token === '') {
    const names = referencedVariables(tokenRaw);
    throw new StartError(names.length > 0
      ? `kestrune: no access token: the variable ${names.join(', ')} named by "gateway.auth.token" is not set or empty`
      : 'kestrune: no access token: "gateway.auth.token" is empty');
  }
  // A code may be made to expire sooner (the tests wait a fraction of a
  // second for one to run out), never later.
  const codeSeconds = auth.codeSeconds === undefined ? CODE_LIFE_SECONDS : auth.codeSeconds;
  if (typeof codeSeconds !== 'number' || !(codeSeconds > 0 && codeSeconds <= CODE_LIFE_SECONDS)) {
    throw problem(`"gateway.auth.codeSeconds" must be a number of seconds above 0 and at most ${CODE_LIFE_SECONDS}`);
  }

  const { limits: conversationLimits, problem: storeProblem } = parseStoreLimits(gatewayRaw.conversations);
  if (storeProblem) throw problem(storeProblem);

  const models = raw.models === undefined ? {} : raw.models;
  if (!isObject(models)) throw problem('"models" must be an object');
  const providersRaw = models.providers === undefined ? {} : models.providers;
  if (!isObject(providersRaw)) throw problem('"models.providers" must be an object');
  const providers = {};
  for (const [name, entry] of Object.entries(providersRaw)) {
    if (!isObject(entry)) throw problem(`provider "${name}" must be an object`);
    if (entry.models !== undefined && !Array.isArray(entry.models)) {
      throw problem(`"models" of provider "${name}" must be a list`);
    }
    const missing = new Set();
    providers[name] = {
      name,
      api: typeof entry.api === 'string' ? entry.api : '',
      baseUrl: typeof entry.baseUrl === 'string' ? substitute(entry.baseUrl, env) : '',
      apiKey: typeof entry.apiKey === 'string' ? substitute(entry.apiKey, env, missing) : '',
      apiKeyVariables: typeof entry.apiKey === 'string' ? referencedVariables(entry.apiKey) : [],
      // An empty key written as such is a provider that takes none (a model
      // server on the user's own computer), not a key that is missing.
      keyless: entry.apiKey === '',
      models: (entry.models || []).filter(isObject),
    };
  }

  const { limits, problem: limitsProblem } = parseLimits(models.timeouts);
  if (limitsProblem) throw problem(limitsProblem);

  const { currency, problem: currencyProblem } = parseCurrency(raw.currency, models.currency);
  if (currencyProblem) throw problem(currencyProblem);
  const { caps, problem: capsProblem } = parseSpendingCaps(raw.usage);
  if (capsProblem) throw problem(capsProblem);

  const agents = isObject(raw.agents) ? raw.agents : {};
  const defaults = isObject(agents.defaults) ? agents.defaults : {};
  const primary = isObject(defaults.model) && typeof defaults.model.primary === 'string'
    ? defaults.model.primary : '';
  const aliases = isObject(defaults.models) ? defaults.models : {};
  const workspaceRaw = typeof defaults.workspace === 'string' ? defaults.workspace : '';
  const workspaceMissing = new Set();
  let workspace = substitute(workspaceRaw, env, workspaceMissing);
  if (workspace === '' || workspaceMissing.size > 0) workspace = env.KESTRUNE_WORKSPACE || '';

  return {
    file,
    port,
    bind: typeof gatewayRaw.bind === 'string' ? gatewayRaw.bind : 'loopback',
    token,
    codeSeconds,
    conversationLimits,
    providers,
    limits,
    currency,
    caps,
    primary,
    aliases,
    workspace,
    // Beside the configuration file: where Corvane unpacks the agent.
    defaultWorkspace: path.join(path.dirname(file), 'workspace'),
  };
}
