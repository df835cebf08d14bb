#!/usr/bin/env node
// Builds the product page and the loading page into the program folder:
//   <out>/locales/index.html, <out>/locales/assets/{page.css,page.js,texts.js}
//   <out>/skin/loading.html (one self-contained file)
// The page's scripts are joined into one classic script, because module
// scripts do not load from file addresses in every engine. A language that
// lacks a text, or has one too many, stops the build.
//
// Usage: build_page.mjs --source <resources/page> --out <program folder>
//                       --scripts <file>... (in load order, relative to src/)

import { mkdirSync, readFileSync, writeFileSync, copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { buildLanguageTable, readTextFolder } from './page_texts.mjs';

function parseArguments(argv) {
  const options = { scripts: [] };
  let list = null;
  for (let i = 0; i < argv.length; ++i) {
    const arg = argv[i];
    if (arg === '--source' || arg === '--out') {
      options[arg.slice(2)] = argv[++i];
      list = null;
    } else if (arg === '--scripts') {
      list = options.scripts;
    } else if (list) {
      list.push(arg);
    } else {
      throw new Error(`unexpected argument ${arg}`);
    }
  }
  if (!options.source || !options.out || options.scripts.length === 0) {
    throw new Error('usage: build_page.mjs --source <dir> --out <dir> --scripts <file>...');
  }
  return options;
}

// JSON that can stand inside a <script> element: "<" never appears raw, so
// no text can close the element early.
function scriptJson(value) {
  return JSON.stringify(value).replace(/</g, '\\u003c').replace(/\u2028/g, '\\u2028').replace(/\u2029/g, '\\u2029');
}

function writeIfChanged(path, content) {
  let old = null;
  try {
    old = readFileSync(path, 'utf8');
  } catch {
    // A missing file is simply written.
  }
  if (old !== content) writeFileSync(path, content);
}

function replaceMarker(text, marker, replacement, file) {
  if (!text.includes(marker)) throw new Error(`${file} has no ${marker}`);
  return text.split(marker).join(replacement);
}

export function buildPage({ source, out, scripts }) {
  const languages = buildLanguageTable(readTextFolder(join(source, 'texts')));
  const pageTexts = languages.map(({ stem, tag, direction, locales, page }) => ({
    stem, tag, direction, locales, texts: page,
  }));
  const loadingTexts = languages.map(({ stem, tag, direction, locales, loading }) => ({
    stem, tag, direction, locales, texts: loading,
  }));

  const locales = join(out, 'locales');
  const assets = join(locales, 'assets');
  const skin = join(out, 'skin');
  for (const dir of [assets, skin]) mkdirSync(dir, { recursive: true });

  const body = scripts
    .map((name) => `// ---- ${name}\n${readFileSync(join(source, 'src', name), 'utf8')}`)
    .join('\n');
  writeIfChanged(join(assets, 'page.js'), `(function () {\n'use strict';\n${body}\n})();\n`);
  writeIfChanged(join(assets, 'texts.js'), `window.PAGE_TEXTS = ${scriptJson(pageTexts)};\n`);
  copyFileSync(join(source, 'page.css'), join(assets, 'page.css'));
  copyFileSync(join(source, 'index.html'), join(locales, 'index.html'));

  let loading = readFileSync(join(source, 'loading.html'), 'utf8');
  loading = replaceMarker(loading, '/*@texts*/', `window.PAGE_TEXTS = ${scriptJson(loadingTexts)};`, 'loading.html');
  loading = replaceMarker(loading, '/*@locale*/', readFileSync(join(source, 'src', 'locale.js'), 'utf8'), 'loading.html');
  writeIfChanged(join(skin, 'loading.html'), loading);
}

if (import.meta.url === `file://${process.argv[1]}`) {
  try {
    buildPage(parseArguments(process.argv.slice(2)));
  } catch (error) {
    console.error(`build_page: ${error.message}`);
    process.exit(1);
  }
}
