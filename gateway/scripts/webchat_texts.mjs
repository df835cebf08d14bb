// Makes web/texts.js, the web chat's texts in every language, from the
// [WebChat] section of the product's language files in
// resources/language/<stem>.txt, the one place its texts are written and
// translated. The gateway ships without those files, so the result is kept
// in the repository; a test fails when it no longer matches them.
//
//   node scripts/webchat_texts.mjs            write web/texts.js
//   node scripts/webchat_texts.mjs --check    exit 1 when it is out of date

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const GATEWAY = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
export const LANGUAGE_FOLDER = path.join(GATEWAY, '..', 'resources', 'language');
export const OUTPUT = path.join(GATEWAY, 'web', 'texts.js');
const SECTION = 'WebChat';
const REFERENCE = 'en';

// The language files are named after the programs' own codes; the page
// speaks BCP 47, which navigator.languages and Accept-Language use.
export const LANGUAGES = Object.freeze({
  ar: { tag: 'ar', dir: 'rtl' },
  cn: { tag: 'zh-CN', dir: 'ltr' },
  cy: { tag: 'el', dir: 'ltr' },
  cz: { tag: 'cs', dir: 'ltr' },
  de: { tag: 'de', dir: 'ltr' },
  dk: { tag: 'da', dir: 'ltr' },
  en: { tag: 'en', dir: 'ltr' },
  es: { tag: 'es', dir: 'ltr' },
  fr: { tag: 'fr', dir: 'ltr' },
  hu: { tag: 'hu', dir: 'ltr' },
  id: { tag: 'id', dir: 'ltr' },
  il: { tag: 'he', dir: 'rtl' },
  it: { tag: 'it', dir: 'ltr' },
  jp: { tag: 'ja', dir: 'ltr' },
  ko: { tag: 'ko', dir: 'ltr' },
  md: { tag: 'ro', dir: 'ltr' },
  nl: { tag: 'nl', dir: 'ltr' },
  pl: { tag: 'pl', dir: 'ltr' },
  pt: { tag: 'pt', dir: 'ltr' },
  ru: { tag: 'ru', dir: 'ltr' },
  se: { tag: 'sv', dir: 'ltr' },
  tk: { tag: 'tr', dir: 'ltr' },
  tr: { tag: 'zh-TW', dir: 'ltr' },
});

// The form every text source of the product has: "[Section]", "Key=Value",
// "#" comments, "\n" a line break and "\\" a backslash.
export function readSection(text, name, section = SECTION) {
  const entries = {};
  let current = null;
  text.split('\n').forEach((raw, index) => {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    if (line === '' || line.startsWith('#')) return;
    if (line.startsWith('[') && line.endsWith(']')) {
      current = line.slice(1, -1);
      return;
    }
    const eq = line.indexOf('=');
    if (current === null || eq <= 0) throw new Error(`${name}:${index + 1}: expected [Section] or Key=Value`);
    if (current !== section) return;
    const key = line.slice(0, eq);
    if (Object.hasOwn(entries, key)) throw new Error(`${name}:${index + 1}: ${key} is given twice in [${section}]`);
    entries[key] = line.slice(eq + 1).replace(/\\([n\\])/g, (_, c) => (c === 'n' ? '\n' : '\\'));
  });
  return entries;
}

const slots = (value) => (value.match(/%s/g) ?? []).length;

// The table the page and the gateway read, by language tag, or an error
// listing every problem: a file or key missing, a key English does not
// have, an empty text, or a text with another number of "%s" than English.
export function buildTexts(folder = LANGUAGE_FOLDER) {
  const sections = {};
  const problems = [];
  for (const stem of Object.keys(LANGUAGES)) {
    const file = path.join(folder, `${stem}.txt`);
    if (!fs.existsSync(file)) {
      problems.push(`${stem}.txt is missing`);
      continue;
    }
    sections[stem] = readSection(fs.readFileSync(file, 'utf8'), `${stem}.txt`);
  }
  const reference = sections[REFERENCE] ?? {};
  if (Object.keys(reference).length === 0) problems.push(`${REFERENCE}.txt has no [${SECTION}] section`);
  const table = {};
  for (const [stem, entries] of Object.entries(sections)) {
    for (const key of Object.keys(reference)) {
      if (!Object.hasOwn(entries, key)) problems.push(`${stem}.txt: [${SECTION}] ${key} is missing`);
      else if (entries[key].trim() === '') problems.push(`${stem}.txt: [${SECTION}] ${key} is empty`);
      else if (slots(entries[key]) !== slots(reference[key])) {
        problems.push(`${stem}.txt: [${SECTION}] ${key} has ${slots(entries[key])} "%s" where ${REFERENCE}.txt has ${slots(reference[key])}`);
      }
    }
    for (const key of Object.keys(entries)) {
      if (!Object.hasOwn(reference, key)) problems.push(`${stem}.txt: [${SECTION}] ${key} is not in ${REFERENCE}.txt`);
    }
    const { tag, dir } = LANGUAGES[stem];
    // Keys in the English order, so that the file reads alike in every language.
    table[tag] = { dir, texts: Object.fromEntries(Object.keys(reference).map((key) => [key, entries[key]])) };
  }
  if (problems.length > 0) throw new Error(`the web chat's texts are not complete:\n  ${problems.join('\n  ')}`);
  return Object.fromEntries(Object.keys(table).sort().map((tag) => [tag, table[tag]]));
}

// The module as it is written: plain JSON in a module, which the page
// imports with its other scripts and the gateway with its own.
export function textsModule(table) {
  return '// Made by scripts/webchat_texts.mjs from the [WebChat] section of\n' +
    '// resources/language/*.txt: change those files and run it again.\n' +
    `export default ${JSON.stringify(table, null, 1)};\n`;
}

function main(args) {
  const wanted = textsModule(buildTexts());
  if (args.includes('--check')) {
    const current = fs.existsSync(OUTPUT) ? fs.readFileSync(OUTPUT, 'utf8') : '';
    if (current !== wanted) {
      console.error(`${path.relative(process.cwd(), OUTPUT)} is out of date: run node scripts/webchat_texts.mjs`);
      process.exit(1);
    }
    return;
  }
  fs.writeFileSync(OUTPUT, wanted);
  console.log(`wrote ${path.relative(process.cwd(), OUTPUT)} (${Object.keys(LANGUAGES).length} languages)`);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main(process.argv.slice(2));
