// The chat page in the reader's language from its first byte: the texts the
// page would put in on its own, and its lang and dir, are filled in here
// from Accept-Language, so that a reader of Arabic never sees the English
// page flash by, mirrored only once the script has run.

import { acceptedLanguages, chooseLanguage } from '../web/language.js';
import TEXTS from '../web/texts.js';

const ATTRIBUTES = ['title', 'placeholder', 'aria-label'];

function escapeHtml(text) {
  return text.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
}

// The page's markup names its texts: data-text="Key" for an element's text
// (an element with no children), data-text-title="Key" and the like for an
// attribute. A key the texts do not have is a mistake in the page, found
// when the gateway starts.
export function localizePage(html, tag) {
  const { dir, texts } = TEXTS[tag];
  const text = (key) => {
    if (!Object.hasOwn(texts, key)) throw new Error(`the chat page names the unknown text "${key}"`);
    return escapeHtml(texts[key]);
  };
  return html
    .replace(/<html\b[^>]*>/, `<html lang="${tag}" dir="${dir}">`)
    .replace(/<[a-z][a-z0-9]*\s[^>]*data-text-[^>]*>/g, (start) => {
      let result = start;
      for (const attribute of ATTRIBUTES) {
        const named = new RegExp(`\\sdata-text-${attribute}="(\\w+)"`).exec(start);
        if (!named) continue;
        const value = `${attribute}="${text(named[1])}"`;
        const present = new RegExp(`(\\s)${attribute}="[^"]*"`);
        result = present.test(result) ? result.replace(present, `$1${value}`) : result.replace(/\s*(\/?)>$/, ` ${value}$1>`);
      }
      return result;
    })
    .replace(/(<([a-z][a-z0-9]*)\b[^>]*\sdata-text="(\w+)"[^>]*>)[^<]*(<\/\2>)/g, (_, start, name, key, end) => `${start}${text(key)}${end}`);
}

// `page` is the asset {body, type} of index.html. Returns the page for an
// Accept-Language header. A language's page is made when it is first asked
// for and kept: a gateway serves one reader, who seldom changes language,
// so most of the languages are never made at all.
export function localizedPages(page) {
  const html = page.body.toString('utf8');
  const tags = Object.keys(TEXTS);
  const pages = new Map();
  return (header) => {
    const tag = chooseLanguage(acceptedLanguages(header), tags);
    let made = pages.get(tag);
    if (!made) {
      made = Object.freeze({ tag, type: page.type, body: Buffer.from(localizePage(html, tag)) });
      pages.set(tag, made);
    }
    return made;
  };
}
