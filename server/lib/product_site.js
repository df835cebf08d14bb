// The product web site: the home page, the support page (/chat), the terms
// of service (/tos.html) and the tutorials (/tutorials?lc=<locale>&p=<n>),
// in the language the programs ask for with "lc" (else the browser's,
// else English). It also hosts the Demo model provider under /demo/v1 and
// the feedback desk at /feedback (feedback_desk.js).

import { createDemoProvider } from './demo_provider.js';
import { createFeedbackDesk, kFeedbackPath } from './feedback_desk.js';
import { methodNotAllowed, sendText } from './http_util.js';
import { pathOf } from './request_log.js';
import { kFallbackLanguage, kSiteLanguages, languageFromHeader, languageOf, textsFor } from './site_texts.js';

export const kDemoPrefix = '/demo/v1';

const kPageHeaders = {
  'Content-Security-Policy': "default-src 'none'; style-src 'unsafe-inline'; img-src 'self' data:",
  'X-Content-Type-Options': 'nosniff',
  'Referrer-Policy': 'no-referrer',
  'Cache-Control': 'no-cache',
};

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

const kStyle = `
:root { color-scheme: light dark; --fg: #1d2330; --muted: #5b6475; --bg: #f7f8fb; --card: #fff;
  --accent: #2f6fde; --line: #e2e6ee; }
@media (prefers-color-scheme: dark) { :root { --fg: #e7eaf0; --muted: #a2abbd; --bg: #14171d;
  --card: #1c2029; --accent: #7aa7ff; --line: #2c3240; } }
* { box-sizing: border-box; }
body { margin: 0; font: 16px/1.55 system-ui, "Noto Sans", "Noto Sans CJK JP", sans-serif;
  color: var(--fg); background: var(--bg); }
header, main, footer { max-width: 880px; margin: 0 auto; padding: 0 20px; }
header { display: flex; flex-wrap: wrap; align-items: center; gap: 8px 20px; padding-top: 18px;
  padding-bottom: 18px; border-bottom: 1px solid var(--line); }
header .brand { font-weight: 700; font-size: 18px; margin-right: auto; color: var(--fg);
  text-decoration: none; }
header nav a { margin-left: 16px; color: var(--accent); text-decoration: none; }
main { padding-top: 28px; padding-bottom: 28px; }
h1 { font-size: 28px; line-height: 1.25; margin: 0 0 14px; }
h2 { font-size: 19px; margin: 24px 0 6px; }
.lead { color: var(--muted); font-size: 18px; }
.card { background: var(--card); border: 1px solid var(--line); border-radius: 10px;
  padding: 16px 20px; margin: 14px 0; }
a { color: var(--accent); }
ol li, ul li { margin: 6px 0; }
footer { padding-top: 14px; padding-bottom: 28px; border-top: 1px solid var(--line);
  color: var(--muted); font-size: 14px; }
footer a { margin-right: 10px; }
`;

const kPagePaths = { home: '/', support: '/chat', terms: '/tos.html', tutorials: '/tutorials' };

function layout(lang, texts, current, title, body, query) {
  const link = (path, label, name) => `<a href="${path}${query}"${name === current
    ? ' aria-current="page"' : ''}>${escapeHtml(label)}</a>`;
  const here = kPagePaths[current] ?? '/';
  const languages = Object.keys(kSiteLanguages).map((code) =>
    `<a href="${here}?lc=${code}" lang="${code}">${escapeHtml(kSiteLanguages[code].name)}</a>`)
    .join('');
  return `<!DOCTYPE html>
<html lang="${lang}">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escapeHtml(title)} · ${escapeHtml(texts.siteName)}</title>
<style>${kStyle}</style>
</head>
<body>
<header>
<a class="brand" href="/${query}">${escapeHtml(texts.siteName)}</a>
<nav>${link('/tutorials', texts.nav.tutorials, 'tutorials')}${link('/chat', texts.nav.support, 'support')}${link('/tos.html', texts.nav.terms, 'terms')}</nav>
</header>
<main>
${body}
</main>
<footer>${escapeHtml(texts.footer)}: ${languages}</footer>
</body>
</html>
`;
}

function homePage(texts, query) {
  const items = texts.home.features.map((f) => `<li>${escapeHtml(f)}</li>`).join('');
  return {
    title: texts.nav.home,
    body: `<h1>${escapeHtml(texts.home.title)}</h1>
<p class="lead">${escapeHtml(texts.home.intro)}</p>
<div class="card"><ul>${items}</ul></div>
<p><a href="/tutorials${query ? `${query}&amp;p=1` : '?p=1'}">${escapeHtml(texts.home.start)}</a></p>`,
  };
}

function supportPage(texts) {
  const faq = texts.support.faq.map(([q, a]) =>
    `<div class="card"><h2>${escapeHtml(q)}</h2><p>${escapeHtml(a)}</p></div>`).join('\n');
  return {
    title: texts.support.title,
    body: `<h1>${escapeHtml(texts.support.title)}</h1>
<p class="lead">${escapeHtml(texts.support.intro)}</p>
${faq}
<p>${escapeHtml(texts.support.contact)}</p>`,
  };
}

function termsPage(texts) {
  const sections = texts.terms.sections.map(([h, p]) =>
    `<h2>${escapeHtml(h)}</h2><p>${escapeHtml(p)}</p>`).join('\n');
  return {
    title: texts.terms.title,
    body: `<h1>${escapeHtml(texts.terms.title)}</h1>
<p class="lead">${escapeHtml(texts.terms.updated)}</p>
${sections}`,
  };
}

// Page numbers count from 1; any other number (the programs' title-bar
// button sends -1) shows the list of tutorials.
function tutorialsPage(texts, number, query) {
  const pages = texts.tutorials.pages;
  const sep = query ? `${query}&amp;` : '?';
  if (Number.isInteger(number) && number >= 1 && number <= pages.length) {
    const [title, steps] = pages[number - 1];
    const list = steps.map((s) => `<li>${escapeHtml(s)}</li>`).join('');
    const next = number < pages.length
      ? ` · <a href="/tutorials${sep}p=${number + 1}">${escapeHtml(pages[number][0])} →</a>` : '';
    return {
      title,
      body: `<h1>${escapeHtml(title)}</h1>
<div class="card"><ol>${list}</ol></div>
<p><a href="/tutorials${query}">← ${escapeHtml(texts.tutorials.back)}</a>${next}</p>`,
    };
  }
  const list = pages.map(([title], i) =>
    `<li><a href="/tutorials${sep}p=${i + 1}">${escapeHtml(title)}</a></li>`).join('');
  return {
    title: texts.tutorials.title,
    body: `<h1>${escapeHtml(texts.tutorials.title)}</h1>
<p class="lead">${escapeHtml(texts.tutorials.intro)}</p>
<div class="card"><ol>${list}</ol></div>`,
  };
}

export function createProductSite({ demoProvider = true, feedbackFolder = null, feedbackLimits } = {}) {
  const demo = demoProvider ? createDemoProvider(kDemoPrefix) : null;
  const feedback = feedbackFolder ? createFeedbackDesk(feedbackFolder, feedbackLimits) : null;
  return (req, res) => {
    const requestPath = pathOf(req.url);
    if (demo && (requestPath === kDemoPrefix || requestPath.startsWith(`${kDemoPrefix}/`))) {
      return demo(req, res);
    }
    if (feedback && requestPath === kFeedbackPath) {
      return feedback(req, res);
    }
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      methodNotAllowed(res);
      return undefined;
    }
    const params = new URLSearchParams(req.url.slice(requestPath.length + 1));
    const asked = languageOf(params.get('lc'));
    const lang = asked ?? languageFromHeader(req.headers['accept-language']) ?? kFallbackLanguage;
    const texts = textsFor(lang);
    // Links keep the language only when it was asked for in the address.
    const query = asked ? `?lc=${asked}` : '';
    let page;
    let current;
    switch (requestPath) {
      case '/':
      case '/index.html':
        page = homePage(texts, query);
        current = 'home';
        break;
      case '/chat':
        page = supportPage(texts);
        current = 'support';
        break;
      case '/tos.html':
        page = termsPage(texts);
        current = 'terms';
        break;
      case '/tutorials':
        page = tutorialsPage(texts, Number.parseInt(params.get('p') ?? '', 10), query);
        current = 'tutorials';
        break;
      default: {
        const body = layout(lang, texts, 'none', texts.notFound,
          `<h1>${escapeHtml(texts.notFound)}</h1><p><a href="/${query}">${escapeHtml(texts.nav.home)}</a></p>`, query);
        sendText(res, 404, body, 'text/html; charset=utf-8', kPageHeaders);
        return undefined;
      }
    }
    const headers = { ...kPageHeaders, 'Content-Language': lang };
    if (!asked) headers.Vary = 'Accept-Language';
    sendText(res, 200, layout(lang, texts, current, page.title, page.body, query),
      'text/html; charset=utf-8', headers);
    return undefined;
  };
}
