// The maker's servers as one service: each role is an HTTP server of its
// own on its own port, built from the one configuration. Tests and tools
// start only the roles they need (`roles`), on free ports if they like.

import http from 'node:http';

import { createConfigPage } from './config_page.js';
import { createDownloadServer } from './download_server.js';
import { listen } from './lifecycle.js';
import { createObjectStore, folderBucket } from './object_store.js';
import { createProductSite } from './product_site.js';
import { logged } from './request_log.js';
import { ConfigError, configuredRoles, kRoles } from './service_config.js';
import { createUpdateServer } from './update_server.js';

// The request handler of a role.
export function createHandler(role, config) {
  switch (role) {
    case 'config': {
      const store = config.objectStore;
      return createConfigPage({
        ...config.configPage,
        credentials: {
          accountId: store.accountId,
          accessKey: store.accessKey,
          secretKey: store.secretKey,
          bucket: store.bucket,
        },
      });
    }
    case 'store': {
      const store = config.objectStore;
      return createObjectStore(store, folderBucket(store.bucket, config.bundlesFolder));
    }
    case 'download':
      return createDownloadServer({ bundlesFolder: config.bundlesFolder });
    case 'update':
      return createUpdateServer({
        releaseFolder: config.releaseFolder,
        catalogFile: config.catalogFile,
        publicKey: config.updateServer.publicKey,
      });
    case 'site':
      return createProductSite({
        demoProvider: config.productSite.demoProvider,
        feedbackFolder: config.productSite.feedbackFolder,
        feedbackLimits: config.productSite.feedbackLimits,
      });
    default:
      throw new ConfigError(`unknown role ${role}`);
  }
}

// The listeners of the roles: [{role, label, port}]. The configuration page
// has a second listener for the standby server when it names one.
function listenersOf(roles, config, portOverride) {
  const listeners = [];
  for (const role of roles) {
    if (!(role in kRoles)) {
      throw new ConfigError(`unknown role ${role}; the roles are ${Object.keys(kRoles).join(', ')}`);
    }
    const section = config[kRoles[role]];
    if (!section) throw new ConfigError(`the configuration has no ${kRoles[role]} section`);
    const port = portOverride ?? section.port ?? 0;
    listeners.push({ role, label: role, port });
    if (role === 'config' && portOverride === undefined && Number.isInteger(section.standbyPort)) {
      listeners.push({ role, label: 'config-standby', port: section.standbyPort });
    }
  }
  return listeners;
}

// Node.js looks for connections past their timeouts only this often (every
// 30 seconds unless told), so a short timeout needs a shorter look.
function checkingInterval({ headersTimeoutMs, requestTimeoutMs }) {
  return Math.max(50, Math.min(1000, Math.floor(Math.min(headersTimeoutMs, requestTimeoutMs) / 4)));
}

// Starts the roles (all configured ones when `roles` is empty) and resolves
// with {ports: {label: port}, close()} once every port is bound; when one
// cannot be bound, the others are closed again and the PortError rejects.
// `port` replaces the configured port and is allowed with one role only.
export async function startService(config, { roles = [], port, write } = {}) {
  const chosen = roles.length > 0 ? roles : configuredRoles(config);
  if (chosen.length === 0) throw new ConfigError('no role has a port in the configuration');
  if (port !== undefined && chosen.length !== 1) {
    throw new ConfigError('a port can be given for one role only');
  }
  const listeners = listenersOf(chosen, config, port);
  const servers = [];
  const close = () => Promise.all(servers.map((server) => new Promise((resolve) => {
    server.close(() => resolve());
    server.closeAllConnections();
  })));
  const ports = {};
  try {
    for (const listener of listeners) {
      const server = http.createServer({
        headersTimeout: config.headersTimeoutMs,
        requestTimeout: config.requestTimeoutMs,
        connectionsCheckingInterval: checkingInterval(config),
      }, logged(listener.label, createHandler(listener.role, config), write));
      server.keepAliveTimeout = 5000;
      ports[listener.label] = await listen(server, {
        role: listener.label, host: config.host, port: listener.port,
      });
      servers.push(server);
    }
  } catch (error) {
    await close();
    throw error;
  }
  return { ports, close };
}
