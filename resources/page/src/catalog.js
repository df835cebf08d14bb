// Reads the two catalog lists the program hands to the page. Each list is
// base64 of a JSON object whose nested objects are themselves JSON texts
// stored as strings ("sub0", "mode0", "agent0", ...), so every level is
// parsed on its own. Anything malformed is skipped rather than trusted.
function decodeBase64Json(text) {
  if (typeof text !== 'string' || text === '') return null;
  try {
    const binary = atob(text.replace(/\s+/g, ''));
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    const value = JSON.parse(new TextDecoder('utf-8').decode(bytes));
    return value && typeof value === 'object' ? value : null;
  } catch (error) {
    return null;
  }
}

function nestedObject(value) {
  if (value && typeof value === 'object') return value;
  if (typeof value !== 'string') return null;
  try {
    const parsed = JSON.parse(value);
    return parsed && typeof parsed === 'object' ? parsed : null;
  } catch (error) {
    return null;
  }
}

function countOf(object) {
  const n = Number(object && object.count !== undefined ? object.count : object && object.sub_count);
  return Number.isFinite(n) && n > 0 ? Math.min(Math.floor(n), 10000) : 0;
}

function indexOf(object, fallback) {
  const n = Number(object.index);
  return Number.isInteger(n) ? n : fallback;
}

function text(value) {
  return typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value);
}

// The members of `outer` named prefix0, prefix1, ... up to its count.
function children(outer, prefix) {
  const list = [];
  for (let i = 0; i < countOf(outer); ++i) {
    const child = nestedObject(outer[prefix + i]);
    if (child) list.push({ object: child, position: i });
  }
  return list;
}

function readProviders(base64) {
  const outer = decodeBase64Json(base64);
  if (!outer) return [];
  return children(outer, 'sub').map(({ object, position }) => ({
    index: indexOf(object, position),
    name: text(object.name),
    icon: text(object.icon),
    savedKey: text(object.apikey),
    open: object.open !== false,
    selected: object.is_selected === true,
    currency: /^[A-Z]{3}$/.test(text(object.currency)) ? text(object.currency) : 'USD',
    models: children(object, 'mode').map((model) => ({
      index: indexOf(model.object, model.position),
      name: text(model.object.name),
      id: text(model.object.id),
      tip: text(model.object.tip),
      open: model.object.open !== false,
      suggested: model.object.is_suggest === true,
      selected: model.object.is_selected === true,
    })),
  }));
}

function readAgentGroups(base64) {
  const outer = decodeBase64Json(base64);
  if (!outer) return [];
  return children(outer, 'sub').map(({ object, position }) => ({
    index: indexOf(object, position),
    name: text(object.name),
    open: object.open !== false,
    selected: object.is_selected === true,
    templates: children(object, 'agent').map((item) => ({
      index: indexOf(item.object, item.position),
      name: text(item.object.name),
      tip: text(item.object.tip),
      open: item.object.open !== false,
      selected: item.object.is_selected === true,
    })),
  }));
}

// The list does not carry the provider's catalog name, only its display name
// (translated) and its icon value (unchanged), so the provider that needs an
// endpoint id is recognised by the file name of its icon.
function iconName(provider) {
  const file = provider.icon.split(/[\\/]/).pop().toLowerCase();
  return file.replace(/\.[a-z0-9]+$/, '');
}

function needsEndpoint(provider) {
  return iconName(provider) === 'doubao';
}

// The local model provider (a server on the user's own computer) is
// recognised the same way: it asks for the server's address, offers the
// models that server lists, and takes a key only when the server wants one.
function isLocalServer(provider) {
  return iconName(provider) === 'local';
}
