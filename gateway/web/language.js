// Which of the chat's languages a reader gets, from the languages the reader
// prefers, best first: navigator.languages in the page, Accept-Language in
// the gateway, so that both choose alike and the page the gateway sends is
// already in the language the page would pick.

// Old or broader names of languages the chat has.
const ALIASES = Object.freeze({ iw: 'he', in: 'id', mo: 'ro' });

// Chinese is told apart by its script: traditional in Taiwan, Hong Kong and
// Macao, simplified everywhere else.
function chinese(parts) {
  if (parts.includes('hant') || parts.some((p) => ['tw', 'hk', 'mo'].includes(p))) {
    return parts.includes('hans') ? 'zh-cn' : 'zh-tw';
  }
  return 'zh-cn';
}

// The tag of `available` for one wanted tag, or null.
function match(wanted, available) {
  const byLower = new Map(available.map((tag) => [tag.toLowerCase(), tag]));
  const parts = String(wanted).trim().toLowerCase().replace(/_/g, '-').split('-').filter(Boolean);
  if (parts.length === 0) return null;
  const whole = parts.join('-');
  if (byLower.has(whole)) return byLower.get(whole);
  const primary = ALIASES[parts[0]] ?? parts[0];
  if (primary === 'zh') return byLower.get(chinese(parts)) ?? null;
  return byLower.get(primary) ?? null;
}

// The first wanted language the chat has, else English.
export function chooseLanguage(wanted, available) {
  for (const tag of wanted ?? []) {
    const found = match(tag, available);
    if (found) return found;
  }
  return 'en';
}

// "da, en-GB;q=0.8, en;q=0.7" as tags, best first; "*" and q=0 are left out.
export function acceptedLanguages(header) {
  if (typeof header !== 'string') return [];
  return header.split(',').map((item, index) => {
    const [tag, ...params] = item.trim().split(';');
    const q = params.map((p) => /^\s*q\s*=\s*([0-9.]+)\s*$/i.exec(p)).find(Boolean);
    return { tag: tag.trim(), q: q ? Number(q[1]) : 1, index };
  }).filter(({ tag, q }) => tag !== '' && tag !== '*' && q > 0 && /^[A-Za-z]{1,8}(-[A-Za-z0-9]{1,8})*$/.test(tag))
    .sort((a, b) => b.q - a.q || a.index - b.index)
    .map(({ tag }) => tag);
}

// A text with its "%s" filled in by `values`, in order.
export function fill(text, ...values) {
  let next = 0;
  return text.replace(/%s/g, () => String(values[next++] ?? ''));
}

// Writes a page's language, direction and texts into `document`: each
// element's `data-text` names its text, and `data-text-title`,
// `data-text-placeholder` and `data-text-aria-label` name those attributes'.
export function applyTexts(document, language, direction, t) {
  document.documentElement.lang = language;
  document.documentElement.dir = direction;
  for (const element of document.querySelectorAll('[data-text]')) element.textContent = t(element.dataset.text);
  for (const attribute of ['title', 'placeholder', 'aria-label']) {
    for (const element of document.querySelectorAll(`[data-text-${attribute}]`)) {
      element.setAttribute(attribute, t(element.getAttribute(`data-text-${attribute}`)));
    }
  }
}
