#!/usr/bin/env node
// Makes the Debian package of a program folder, for systems whose package
// manager installs and updates the programs:
//
//   /opt/LumbraKestrune/                   the program folder, with the
//                                          marker package.ini that tells the
//                                          programs their package manager
//                                          keeps them up to date
//   /usr/share/applications/               launchers of Corvane and Parlette
//   /usr/share/icons/hicolor/<n>x<n>/apps/ the product's icon in every size
//   /usr/share/metainfo/                   the software centre's entry
//   /usr/share/doc/lumbra-kestrune/        copyright, change log, README (the
//                                          organisation's settings) and an
//                                          example of its file, not in effect
//
// The dependencies are what dpkg-shlibdeps finds the programs' binaries
// linked against. The package writes nothing into users' homes and its
// removal takes nothing from them; purging it says where their data is.
//
// Usage: node make_deb.mjs --dist <program folder> --out <folder>
//          [--version <a.b.c.d>] [--changelog <file>] [--screens <folder>]
//          [--compression xz|gzip|none]
//
// --version stamps that version into the packed programs, as the release
// script does; the package carries the programs' version. --screens names
// the folder whose PNG pictures of the real programs the entry shows (they
// are copied beside the package as screenshots/, for the product site to
// serve where the entry says). Prints the package's path.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

import { readOptions, run, stageProgramFolder, UsageError, walk } from './program_folder.mjs';

const kRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const kPackaging = path.join(kRoot, 'resources/package');
const kDefaultChangeLog = path.join(kRoot, 'resources/release/changelog.json');
const kDefaultScreens = path.join(kRoot, 'docs/walkthrough');
const kPackage = 'lumbra-kestrune';
const kProgramFolder = 'opt/LumbraKestrune';
const kAppId = 'com.lumbrakestrune.Corvane';
const kLaunchers = ['com.lumbrakestrune.Corvane.desktop', 'com.lumbrakestrune.Parlette.desktop'];
const kIconName = 'lumbra-kestrune';
const kMaintainer = 'Lumbra Kestrune <packages@lumbrakestrune.com>';
// The pictures the entry shows, by file name in --screens, with captions.
const kScreens = [
  ['01_provider.png', 'Corvane: choosing the model provider'],
  ['05_review.png', 'Corvane: the choices reviewed before the gateway starts'],
  ['08_chat.png', 'Parlette: chatting with an agent of the local gateway'],
];

function parseOptions(argv) {
  const options = readOptions(argv, ['dist', 'out', 'version', 'changelog', 'screens', 'compression'],
    ['dist', 'out']);
  if (options.version !== undefined && !/^\d+\.\d+\.\d+\.\d+$/.test(options.version)) {
    throw new UsageError(`--version must be four dotted numbers, not "${options.version}"`);
  }
  if (options.compression !== undefined && !['xz', 'gzip', 'none'].includes(options.compression)) {
    throw new UsageError('--compression is xz, gzip or none');
  }
  return options;
}

function escapeXml(text) {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

function write(file, text, mode = 0o644) {
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o755 });
  fs.writeFileSync(file, text, { mode });
  fs.chmodSync(file, mode);
}

// The product site of the program folder's deployment settings.
function productSite(dist) {
  const text = fs.readFileSync(path.join(dist, 'deployment.ini'), 'utf8');
  const match = /^\s*ProductSite\s*=\s*(\S+)\s*$/im.exec(text);
  return (match ? match[1] : 'https://lumbrakestrune.com').replace(/\/+$/, '');
}

// The release history: every entry of the change log up to the packed
// version, newest first, as AppStream wants it.
function releaseEntries(changeLog, version) {
  const entries = JSON.parse(fs.readFileSync(changeLog, 'utf8'));
  if (!Array.isArray(entries)) throw new Error(`${changeLog} is not a JSON array`);
  const newer = (a, b) => {
    const x = a.split('.').map(Number);
    const y = b.split('.').map(Number);
    for (let i = 0; i < Math.max(x.length, y.length); i++) {
      if ((x[i] || 0) !== (y[i] || 0)) return (x[i] || 0) - (y[i] || 0);
    }
    return 0;
  };
  const kept = entries.filter((entry) => entry && typeof entry.version === 'string' &&
    /^\d{4}-\d{2}-\d{2}$/.test(entry.date ?? '') && newer(entry.version, version) <= 0);
  if (!kept.some((entry) => entry.version === version)) {
    kept.push({ version, date: new Date().toISOString().slice(0, 10), content: ['Improvements and fixes.'] });
  }
  return kept.sort((a, b) => newer(b.version, a.version));
}

function metainfo(site, screens, releases) {
  const shots = screens.map(([file, caption], index) => [
    `    <screenshot${index === 0 ? ' type="default"' : ''}>`,
    `      <caption>${escapeXml(caption)}</caption>`,
    `      <image>${escapeXml(`${site}/screenshots/${file}`)}</image>`,
    '    </screenshot>',
  ].join('\n')).join('\n');
  const history = releases.map((entry) => [
    `    <release version="${escapeXml(entry.version)}" date="${escapeXml(entry.date)}">`,
    '      <description>',
    '        <ul>',
    ...(entry.content ?? []).map((line) => `          <li>${escapeXml(line)}</li>`),
    '        </ul>',
    '      </description>',
    '    </release>',
  ].join('\n')).join('\n');
  return fs.readFileSync(path.join(kPackaging, `${kAppId}.metainfo.xml.in`), 'utf8')
    .replace(/^<!--[\s\S]*?-->\n/m, '')
    .replace('@HOMEPAGE@', escapeXml(site))
    .replace('@SCREENSHOTS@', shots)
    .replace('@RELEASES@', history);
}

// A change log line folded to the 80 columns the format allows.
function wrap(line) {
  const words = line.split(/\s+/);
  const lines = [''];
  for (const word of words) {
    const last = lines.length - 1;
    if (lines[last] && lines[last].length + word.length + 1 > 74) lines.push(word);
    else lines[last] = lines[last] ? `${lines[last]} ${word}` : word;
  }
  return lines.join('\n    ');
}

// The Debian change log of a package that is its own source.
function debianChangeLog(releases) {
  return releases.map((entry) => {
    const when = new Date(`${entry.date}T12:00:00Z`).toUTCString().replace('GMT', '+0000');
    const lines = (entry.content ?? ['Improvements and fixes.']).map((line) => `  * ${wrap(line)}`);
    return `${kPackage} (${entry.version}) stable; urgency=medium\n\n${lines.join('\n')}\n\n` +
      ` -- ${kMaintainer}  ${when}\n`;
  }).join('\n');
}

// The shared libraries the binaries need, as dpkg-shlibdeps names their
// packages. The program folder's own libraries are looked up there.
function computedDepends(scratch, root) {
  const binaries = [];
  walk(path.join(root, kProgramFolder), (file, entry) => {
    if (!entry.isFile()) return;
    const head = Buffer.alloc(4);
    const fd = fs.openSync(file, 'r');
    const read = fs.readSync(fd, head, 0, 4, 0);
    fs.closeSync(fd);
    if (read === 4 && head.equals(Buffer.from([0x7f, 0x45, 0x4c, 0x46]))) binaries.push(file);
  });
  // dpkg-shlibdeps reads the package's name and architecture from a source
  // package's control file.
  write(path.join(scratch, 'debian/control'),
    `Source: ${kPackage}\n\nPackage: ${kPackage}\nArchitecture: amd64\n`);
  const result = spawnSync('dpkg-shlibdeps', ['-O', `-l${path.join(root, kProgramFolder)}`,
    '--ignore-missing-info', ...binaries], { cwd: scratch, encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`dpkg-shlibdeps failed: ${result.stderr}`);
  const match = /^shlibs:Depends=(.*)$/m.exec(result.stdout);
  if (!match || !match[1].trim()) throw new Error('dpkg-shlibdeps found no dependency');
  // The browser fallback of both programs runs sensible-browser, which no
  // linked library names.
  return `${match[1].trim()}, sensible-utils`;
}

function installedSizeKb(root) {
  let total = 0;
  walk(root, (file, entry) => {
    total += entry.isFile() ? Math.ceil(fs.statSync(file).size / 1024) : 1;
  });
  return total;
}

function main() {
  const options = parseOptions(process.argv.slice(2));
  const dist = path.resolve(options.dist);
  const out = path.resolve(options.out);
  const screens = path.resolve(options.screens ?? kDefaultScreens);
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'lumbra-deb-'));
  try {
    const root = path.join(scratch, 'root');
    const folder = path.join(root, kProgramFolder);
    fs.mkdirSync(path.dirname(folder), { recursive: true, mode: 0o755 });
    const version = stageProgramFolder(dist, folder, options.version, scratch, { strip: 'unneeded' });
    // What tells the programs that the package manager keeps them.
    write(path.join(folder, 'package.ini'),
      `; Installed by the system's package manager; updates come through it.\n` +
      `[Package]\nName=${kPackage}\nManager=dpkg\nVersion=${version}\n`);

    const share = path.join(root, 'usr/share');
    for (const launcher of kLaunchers) {
      fs.mkdirSync(path.join(share, 'applications'), { recursive: true, mode: 0o755 });
      fs.copyFileSync(path.join(kPackaging, launcher), path.join(share, 'applications', launcher));
      fs.chmodSync(path.join(share, 'applications', launcher), 0o644);
    }
    let icons = 0;
    for (const name of fs.readdirSync(path.join(dist, 'icons'))) {
      const match = /^corvane_(\d+)\.png$/.exec(name);
      if (!match) continue;
      const target = path.join(share, `icons/hicolor/${match[1]}x${match[1]}/apps/${kIconName}.png`);
      fs.mkdirSync(path.dirname(target), { recursive: true, mode: 0o755 });
      fs.copyFileSync(path.join(dist, 'icons', name), target);
      fs.chmodSync(target, 0o644);
      icons++;
    }
    if (icons === 0) throw new Error(`${dist}/icons holds no icon`);

    const site = productSite(dist);
    const releases = releaseEntries(path.resolve(options.changelog ?? kDefaultChangeLog), version);
    const shown = kScreens.filter(([file]) => fs.existsSync(path.join(screens, file)));
    if (shown.length === 0) throw new Error(`${screens} holds none of the programs' pictures`);
    write(path.join(share, `metainfo/${kAppId}.metainfo.xml`), metainfo(site, shown, releases));
    const doc = path.join(share, `doc/${kPackage}`);
    write(path.join(doc, 'copyright'),
      fs.readFileSync(path.join(kPackaging, 'copyright'), 'utf8').replace('@HOMEPAGE@', site));
    write(path.join(doc, 'changelog.gz'),
      zlib.gzipSync(debianChangeLog(releases), { level: 9 }).fill(0, 4, 8));
    write(path.join(doc, 'README'), fs.readFileSync(path.join(kPackaging, 'README'), 'utf8'));
    write(path.join(doc, 'examples/policy.ini'),
      fs.readFileSync(path.join(kPackaging, 'examples/policy.ini'), 'utf8'));
    write(path.join(share, `lintian/overrides/${kPackage}`),
      fs.readFileSync(path.join(kPackaging, 'lintian-overrides'), 'utf8'));

    const depends = computedDepends(scratch, root);
    const control = path.join(root, 'DEBIAN');
    fs.mkdirSync(control, { mode: 0o755 });
    write(path.join(control, 'control'), [
      `Package: ${kPackage}`,
      `Version: ${version}`,
      'Architecture: amd64',
      `Maintainer: ${kMaintainer}`,
      `Installed-Size: ${installedSizeKb(root)}`,
      `Depends: ${depends}`,
      'Section: net',
      'Priority: optional',
      `Homepage: ${site}`,
      'Description: local AI-agent gateway set-up and chat',
      ' Corvane installs and runs a local AI-agent gateway: it provisions the',
      ' runtime, lets the user choose a model provider, a model, an API key and',
      ' an agent template, writes the gateway\'s configuration, starts it and',
      ' checks that it answers. Parlette is the chat window on the gateway\'s own',
      ' web chat, and keeps the gateway running while it is open.',
      '',
    ].join('\n'));
    fs.copyFileSync(path.join(kPackaging, 'postrm'), path.join(control, 'postrm'));
    fs.chmodSync(path.join(control, 'postrm'), 0o755);

    fs.mkdirSync(out, { recursive: true });
    const deb = path.join(out, `${kPackage}_${version}_amd64.deb`);
    const compression = options.compression ?? 'xz';
    run('dpkg-deb', ['--root-owner-group', `-Z${compression}`, '--build', root, deb]);
    const pictures = path.join(out, 'screenshots');
    fs.mkdirSync(pictures, { recursive: true });
    for (const [file] of shown) fs.copyFileSync(path.join(screens, file), path.join(pictures, file));
    process.stdout.write(`${deb}\n`);
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

try {
  main();
} catch (error) {
  const usage = error instanceof UsageError;
  process.stderr.write(`make_deb: ${usage ? error.message : error.stack}\n`);
  process.exit(usage ? 2 : 1);
}
