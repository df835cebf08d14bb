// Small helpers for building the views. Every text from the catalog or the
// language table goes in through text nodes, never as markup.
const SVG_NS = 'http://www.w3.org/2000/svg';

function el(tag, props, ...kids) {
  const node = document.createElement(tag);
  setProps(node, props);
  appendKids(node, kids);
  return node;
}

function svg(tag, props, ...kids) {
  const node = document.createElementNS(SVG_NS, tag);
  setProps(node, props);
  appendKids(node, kids);
  return node;
}

function setProps(node, props) {
  for (const [name, value] of Object.entries(props || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (name === 'class') node.setAttribute('class', value);
    else if (name === 'text') node.textContent = value;
    else if (name.startsWith('on')) node.addEventListener(name.slice(2), value);
    else if (name === 'checked' || name === 'value' || name === 'hidden' || name === 'disabled') node[name] = value;
    else node.setAttribute(name, value === true ? '' : String(value));
  }
}

function appendKids(node, kids) {
  for (const kid of kids.flat(Infinity)) {
    if (kid === null || kid === undefined || kid === false) continue;
    node.append(kid instanceof Node ? kid : document.createTextNode(String(kid)));
  }
}

let idCounter = 0;
function uid(prefix) {
  idCounter += 1;
  return `${prefix}-${idCounter}`;
}

// Our own provider marks: a rounded square in one of a few colours, each
// white-on-colour pair above 4.5:1, with the first letter of the name.
const MARK_COLOURS = ['#3346c6', '#0f6e66', '#9a4a0b', '#6d35c9', '#b0185a', '#1d6a38', '#1f5bb8', '#8a3b12', '#4a5566'];

function initialOf(name) {
  const letters = Array.from(String(name).trim()).filter((c) => /[\p{L}\p{N}]/u.test(c));
  return letters.length > 0 ? letters[0].toLocaleUpperCase() : '?';
}

function providerMark(provider, size) {
  const colour = MARK_COLOURS[Math.abs(provider.index) % MARK_COLOURS.length];
  return svg('svg', { class: 'mark', viewBox: '0 0 40 40', width: size, height: size, 'aria-hidden': 'true', focusable: 'false' },
    svg('rect', { width: 40, height: 40, rx: 11, fill: colour }),
    svg('text', { x: 20, y: 21, 'text-anchor': 'middle', 'dominant-baseline': 'central', class: 'mark-letter' }, initialOf(provider.name)));
}

// Line icons drawn for this page (24-unit grid, stroke in the text colour).
const ICONS = {
  check: 'M5 12.5l4.5 4.5L19 7.5',
  alert: 'M12 4l9 16H3L12 4zM12 10v4.5M12 17.3v.2',
  arrow: 'M5 12h14M13 6l6 6-6 6',
  back: 'M19 12H5M11 6l-6 6 6 6',
  eye: 'M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12zM12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6z',
  eyeOff: 'M3 3l18 18M10.6 5.6A9.6 9.6 0 0 1 12 5.5C18 5.5 21.5 12 21.5 12a17 17 0 0 1-3.2 3.9M6.4 6.9A16.6 16.6 0 0 0 2.5 12S6 18.5 12 18.5a9 9 0 0 0 4.1-1M9.9 9.9a3 3 0 0 0 4.2 4.2',
  help: 'M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM9.5 9.3a2.6 2.6 0 0 1 5 .9c0 1.8-2.5 2.3-2.5 3.8M12 16.8v.2',
  doc: 'M7 3h7l4 4v14H7zM14 3v4h4M9.5 12h6M9.5 15.5h6',
  chat: 'M4 5h16v11H9l-5 4V5zM8 9.5h8M8 12.5h5',
  retry: 'M20 11a8 8 0 1 0-2.3 5.7M20 5v6h-6',
  refresh: 'M20 11a8 8 0 1 0-2.3 5.7M20 5v6h-6',
  settings: 'M4 7h10M18 7h2M4 17h2M10 17h10M14 4.5v5M6 14.5v5',
  support: 'M4 13v-1a8 8 0 0 1 16 0v1M4 13h3v6H4zM17 13h3v6h-3zM20 19c0 1.5-2 2-5 2',
  key: 'M14.5 3.5a6 6 0 0 0-5.6 8.1L3 17.5V21h3.5v-2h2v-2h2l1.4-1.4a6 6 0 1 0 2.6-12.1zM16 8.2v.1',
  none: 'M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM5.6 5.6l12.8 12.8',
  lock: 'M6 11h12v10H6zM8.5 11V7.5a3.5 3.5 0 0 1 7 0V11M12 15v2.5',
};

function icon(name, extraClass) {
  return svg('svg', { class: `icon${extraClass ? ` ${extraClass}` : ''}`, viewBox: '0 0 24 24', width: 20, height: 20, 'aria-hidden': 'true', focusable: 'false' },
    svg('path', { d: ICONS[name] }));
}
