// Reads the text sources of the product page and the loading page and checks
// that every language is complete. The sources use the same form as the
// program's other texts: "[Section]" headers, "Key=Value" lines, "#" comment
// lines, "\n" for a line break and "\\" for a backslash.

import { readFileSync, readdirSync } from 'node:fs';
import { join, basename } from 'node:path';

export const REFERENCE = 'en';
const TEXT_SECTIONS = ['Page', 'Loading'];
const LANGUAGE_KEYS = ['locales', 'tag', 'direction'];

function unescape(value) {
  return value.replace(/\\([n\\])/g, (_, c) => (c === 'n' ? '\n' : '\\'));
}

export function parseTextSource(text, name) {
  const sections = {};
  let section = null;
  const lines = text.split('\n');
  lines.forEach((raw, i) => {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    if (line === '' || line.startsWith('#')) return;
    if (line.startsWith('[') && line.endsWith(']')) {
      section = line.slice(1, -1);
      sections[section] ??= {};
      return;
    }
    const eq = line.indexOf('=');
    if (section === null || eq <= 0) {
      throw new Error(`${name}:${i + 1}: expected [Section] or Key=Value`);
    }
    const key = line.slice(0, eq);
    if (Object.hasOwn(sections[section], key)) {
      throw new Error(`${name}:${i + 1}: key ${key} given twice in [${section}]`);
    }
    sections[section][key] = unescape(line.slice(eq + 1));
  });
  return sections;
}

// The "{name}" slots of a text, sorted, so that two languages can be compared.
function slots(value) {
  return [...value.matchAll(/\{([A-Za-z]+)\}/g)].map((m) => m[1]).sort().join(',');
}

// Turns the parsed files into the language table the pages use, or throws
// with every problem found: a key missing or unknown in a language, an empty
// text, a text whose slots differ from the reference language, a locale name
// claimed by two languages, a malformed [Language] section.
export function buildLanguageTable(files) {
  const problems = [];
  const reference = files[REFERENCE];
  if (!reference) {
    throw new Error(`the reference language ${REFERENCE} is missing`);
  }
  const owners = new Map();
  const languages = [];
  for (const [stem, sections] of Object.entries(files)) {
    const language = sections.Language ?? {};
    for (const key of LANGUAGE_KEYS) {
      if (!language[key]) problems.push(`${stem}: [Language] ${key} is missing`);
    }
    if (language.direction && !['ltr', 'rtl'].includes(language.direction)) {
      problems.push(`${stem}: [Language] direction must be ltr or rtl`);
    }
    const locales = (language.locales ?? '').split(/\s+/).filter(Boolean);
    for (const locale of locales) {
      const id = locale.toLowerCase().replace(/-/g, '_');
      if (owners.has(id)) {
        problems.push(`${stem}: locale ${locale} already belongs to ${owners.get(id)}`);
      }
      owners.set(id, stem);
    }
    const entry = { stem, tag: language.tag, direction: language.direction, locales };
    for (const section of TEXT_SECTIONS) {
      const wanted = reference[section] ?? {};
      const given = sections[section] ?? {};
      for (const key of Object.keys(wanted)) {
        if (!Object.hasOwn(given, key)) {
          problems.push(`${stem}: [${section}] ${key} is missing`);
        } else if (given[key].trim() === '') {
          problems.push(`${stem}: [${section}] ${key} is empty`);
        } else if (slots(given[key]) !== slots(wanted[key])) {
          problems.push(`${stem}: [${section}] ${key} must use the slots {${slots(wanted[key])}}`);
        }
      }
      for (const key of Object.keys(given)) {
        if (!Object.hasOwn(wanted, key)) {
          problems.push(`${stem}: [${section}] ${key} is not a key of ${REFERENCE}`);
        }
      }
      entry[section.toLowerCase()] = given;
    }
    for (const section of Object.keys(sections)) {
      if (section !== 'Language' && !TEXT_SECTIONS.includes(section)) {
        problems.push(`${stem}: unknown section [${section}]`);
      }
    }
    languages.push(entry);
  }
  if (problems.length > 0) {
    throw new Error(`page texts are incomplete:\n  ${problems.join('\n  ')}`);
  }
  // The reference language first: it is also the fallback.
  languages.sort((a, b) => (a.stem === REFERENCE ? -1 : b.stem === REFERENCE ? 1 : 0));
  return languages;
}

export function readTextFolder(folder) {
  const files = {};
  for (const file of readdirSync(folder).filter((f) => f.endsWith('.txt')).sort()) {
    const stem = basename(file, '.txt');
    files[stem] = parseTextSource(readFileSync(join(folder, file), 'utf8'), file);
  }
  return files;
}
