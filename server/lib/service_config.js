// The service's one configuration file (JSON). Paths in it are relative to
// the file's own folder. A role runs when its section has a "port" (0 picks
// a free one); a missing section or port leaves the role off.
//
// {
//   "host": "127.0.0.1",
//   "dataFolder": ".",                 bundles/, release/ and catalog/cd.dat below it
//   "bundlesFolder": "...",            optional: the runtime bundles (default <data>/bundles)
//   "releaseFolder": "...",            optional: the update files (default <data>/release)
//   "catalogFile": "...",              optional: the catalog when the release has none
//                                      (default <data>/catalog/cd.dat)
//   "headersTimeoutMs": 5000,          optional: every role cuts off a client that has not
//   "requestTimeoutMs": 10000,         sent a request's headers, or the whole request,
//                                      within this long
//   "configPage": { "port", "standbyPort", "path", "signSuffix", "credentialKey" },
//   "objectStore": { "port", "region", "accountId", "accessKey", "secretKey", "bucket" },
//   "downloadServer": { "port" },
//   "updateServer": { "port", "publicKey" },
//   "productSite": { "port", "demoProvider", "feedbackFolder", "feedbackLimits" }
//                                      feedbackFolder: where the feedback desk
//                                      keeps messages (default <data>/feedback);
//                                      feedbackLimits: see kFeedbackLimits
// }

import fs from 'node:fs';
import path from 'node:path';

export const kRoles = {
  config: 'configPage',
  store: 'objectStore',
  download: 'downloadServer',
  update: 'updateServer',
  site: 'productSite',
};

// Nobody has to sign in to send feedback, so these bound what one client,
// and all of them together, can make the desk do: messages per minute from
// one address (also the burst it may send at once), the messages and bytes
// the feedback folder may hold, and how long a body may take to arrive.
export const kFeedbackLimits = {
  perAddressPerMinute: 5,
  maxMessages: 10000,
  maxBytes: 100 * 1024 * 1024,
  bodyTimeoutMs: 5000,
};

// Node.js waits a minute for headers and five minutes for a whole request; a
// client that trickles its bytes would hold a connection that long.
export const kDefaultHeadersTimeoutMs = 5000;
export const kDefaultRequestTimeoutMs = 10000;

export class ConfigError extends Error {}

function base64Bytes(value, length) {
  if (typeof value !== 'string' || !/^[A-Za-z0-9+/]*={0,2}$/.test(value)) return false;
  return Buffer.from(value, 'base64').length === length;
}

function isPort(value) {
  return Number.isInteger(value) && value >= 0 && value <= 65535;
}

// Checks a configuration object and fills in its defaults; `baseFolder`
// anchors relative paths. Throws ConfigError naming the first fault.
export function normalizeConfig(raw, baseFolder) {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) {
    throw new ConfigError('the configuration must be a JSON object');
  }
  const fault = (text) => { throw new ConfigError(text); };
  const resolve = (value, fallback) =>
    path.resolve(baseFolder, typeof value === 'string' && value !== '' ? value : fallback);
  const config = structuredClone(raw);
  config.host = typeof config.host === 'string' && config.host !== '' ? config.host : '127.0.0.1';
  config.dataFolder = resolve(config.dataFolder, '.');
  config.bundlesFolder = resolve(config.bundlesFolder, path.join(config.dataFolder, 'bundles'));
  config.releaseFolder = resolve(config.releaseFolder, path.join(config.dataFolder, 'release'));
  config.catalogFile = resolve(config.catalogFile, path.join(config.dataFolder, 'catalog', 'cd.dat'));
  const whole = (value, name, fallback, least) => {
    if (value === undefined || value === null) return fallback;
    if (!Number.isInteger(value) || value < least) fault(`${name} must be a whole number of at least ${least}`);
    return value;
  };
  config.headersTimeoutMs = whole(config.headersTimeoutMs, 'headersTimeoutMs', kDefaultHeadersTimeoutMs, 1);
  config.requestTimeoutMs = whole(config.requestTimeoutMs, 'requestTimeoutMs',
    Math.max(kDefaultRequestTimeoutMs, config.headersTimeoutMs), 1);
  // Node.js refuses a server whose headers may take longer than the request.
  if (config.headersTimeoutMs > config.requestTimeoutMs) {
    fault('headersTimeoutMs must not be longer than requestTimeoutMs');
  }

  for (const section of Object.values(kRoles)) {
    const value = config[section];
    if (value === undefined || value === null) continue;
    if (typeof value !== 'object') fault(`${section} must be an object`);
    if (value.port !== undefined && value.port !== null && !isPort(value.port)) {
      fault(`${section}.port must be a port number (0 picks a free one)`);
    }
  }
  const page = config.configPage;
  if (page && page.port !== undefined && page.port !== null) {
    if (page.standbyPort !== undefined && page.standbyPort !== null && !isPort(page.standbyPort)) {
      fault('configPage.standbyPort must be a port number');
    }
    page.path = typeof page.path === 'string' && page.path.startsWith('/') ? page.path : '/api/config';
    if (!base64Bytes(page.signSuffix, 16)) fault('configPage.signSuffix must be 16 bytes in base64');
    if (!base64Bytes(page.credentialKey, 16)) {
      fault('configPage.credentialKey must be 16 bytes in base64');
    }
  }
  const store = config.objectStore ?? {};
  config.objectStore = store;
  store.region = typeof store.region === 'string' && store.region !== '' ? store.region : 'auto';
  const handsOut = page && page.port !== undefined && page.port !== null;
  const serves = store.port !== undefined && store.port !== null;
  if (handsOut || serves) {
    for (const key of ['accessKey', 'secretKey', 'bucket']) {
      if (typeof store[key] !== 'string' || store[key] === '') fault(`objectStore.${key} is missing`);
    }
    if (typeof store.accountId !== 'string') store.accountId = '';
  }
  const update = config.updateServer;
  if (update && update.publicKey !== undefined && update.publicKey !== '' &&
      !base64Bytes(update.publicKey, 32)) {
    fault('updateServer.publicKey must be the 32-byte Ed25519 public key in base64');
  }
  if (config.productSite) {
    config.productSite.demoProvider = config.productSite.demoProvider !== false;
    config.productSite.feedbackFolder =
      resolve(config.productSite.feedbackFolder, path.join(config.dataFolder, 'feedback'));
    const limits = config.productSite.feedbackLimits ?? {};
    if (typeof limits !== 'object' || Array.isArray(limits)) fault('productSite.feedbackLimits must be an object');
    const least = { perAddressPerMinute: 1, maxMessages: 0, maxBytes: 0, bodyTimeoutMs: 1 };
    config.productSite.feedbackLimits = Object.fromEntries(Object.entries(kFeedbackLimits).map(([name, fallback]) =>
      [name, whole(limits[name], `productSite.feedbackLimits.${name}`, fallback, least[name])]));
  }
  return config;
}

export function loadConfig(file) {
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (error) {
    throw new ConfigError(`cannot read the configuration ${file}: ${error.code || error.message}`);
  }
  let raw;
  try {
    raw = JSON.parse(text);
  } catch (error) {
    throw new ConfigError(`the configuration ${file} is not valid JSON: ${error.message}`);
  }
  try {
    return normalizeConfig(raw, path.dirname(path.resolve(file)));
  } catch (error) {
    if (error instanceof ConfigError) error.message = `${file}: ${error.message}`;
    throw error;
  }
}

// The roles whose section names a port, in a fixed order.
export function configuredRoles(config) {
  return Object.entries(kRoles)
    .filter(([, section]) => config[section] && isPort(config[section].port))
    .map(([role]) => role);
}
