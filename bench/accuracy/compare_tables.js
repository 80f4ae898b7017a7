#!/usr/bin/env node
// Measures how well `marbleton tables` agrees with a real SQL parser (node-sql-parser's
// tableList) over a corpus of .sql files, for the text and the precise analysis.
//
//   node compare_tables.js [--binary PATH] [--corpus DIR] [--verbose]
//
// The corpus has one folder per kind of SQL; each folder's name picks the parser's dialect
// (see DIALECTS). The parser reads a copy of each file with its template blocks resolved the
// way dbt would name the tables ({{ ref('m') }} is m, {{ source('s', 't') }} is s.t, every
// other block is left out); marbleton reads the file as it is. The truth of a file is the
// parser's table list without the names of common table expressions (tableList reports those
// too) and without ALTER-only statements, which the parser does not list. A file the parser
// cannot read is reported as skipped and not scored.
'use strict';

const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { Parser } = require('node-sql-parser');

const DIALECTS = {
  dbt: 'postgresql',
  bigquery: 'bigquery',
  tpc: 'postgresql',
  migrations: 'postgresql',
  app: 'postgresql',
  mysql: 'mysql',
};

function parseArgs(argv) {
  const args = {
    binary: path.resolve(__dirname, '../../build/marbleton'),
    corpus: path.resolve(__dirname, 'corpus'),
    verbose: false,
  };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--binary') args.binary = path.resolve(argv[++i]);
    else if (argv[i] === '--corpus') args.corpus = path.resolve(argv[++i]);
    else if (argv[i] === '--verbose') args.verbose = true;
    else throw new Error('unknown argument: ' + argv[i]);
  }
  return args;
}

// Lower case, each dotted part without its quotes.
function normalize(name) {
  return name
    .split('.')
    .map((part) => part.replace(/^["`\[]+|["`\]]+$/g, ''))
    .join('.')
    .toLowerCase();
}

// {{ this }} names the model itself; it stands in as a table the parser can read and is then
// left out, as marbleton leaves out every template block other than ref and source.
const THIS_TABLE = 'dbt_this_model';

function resolveTemplates(sql) {
  return sql
    .replace(/\{\{-?\s*ref\(\s*['"]([^'"]+)['"]\s*\)\s*-?\}\}/g, '$1')
    .replace(/\{\{-?\s*source\(\s*['"]([^'"]+)['"]\s*,\s*['"]([^'"]+)['"]\s*\)\s*-?\}\}/g, '$1.$2')
    .replace(/\{\{-?\s*this\s*-?\}\}/g, THIS_TABLE)
    .replace(/\{\{[\s\S]*?\}\}/g, ' ')
    .replace(/\{%[\s\S]*?%\}/g, ' ')
    .replace(/\{#[\s\S]*?#\}/g, ' ');
}

// The names of every common table expression anywhere in the parsed statements.
function cteNames(node, names) {
  if (Array.isArray(node)) {
    for (const item of node) cteNames(item, names);
    return names;
  }
  if (node === null || typeof node !== 'object') return names;
  if (Array.isArray(node.with)) {
    for (const cte of node.with) {
      const name = cte && cte.name && (cte.name.value !== undefined ? cte.name.value : cte.name);
      if (typeof name === 'string') names.add(normalize(name));
    }
  }
  for (const key of Object.keys(node)) cteNames(node[key], names);
  return names;
}

function truthOf(sql, dialect) {
  const parser = new Parser();
  const options = { database: dialect };
  // parse() gives the table list and the tree from one reading (tableList and astify each parse
  // the text again).
  const { tableList, ast } = parser.parse(resolveTemplates(sql), options);
  const ctes = cteNames(ast, new Set());
  const tables = new Set();
  for (const entry of tableList) {
    const [, db, table] = entry.split('::');
    const name = normalize(db && db !== 'null' ? db + '.' + table : table);
    if (!ctes.has(name) && name !== THIS_TABLE) tables.add(name);
  }
  return tables;
}

function marbletonTables(binary, file, analysis) {
  const out = execFileSync(binary, ['--analysis', analysis, 'tables', file], {
    encoding: 'utf8',
  });
  const tables = new Set();
  for (const line of out.split('\n')) {
    if (line.startsWith('- ')) tables.add(normalize(line.slice(2)));
  }
  return tables;
}

function listFiles(dir) {
  const files = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) files.push(...listFiles(full));
    else if (entry.name.endsWith('.sql')) files.push(full);
  }
  return files.sort();
}

function main() {
  const args = parseArgs(process.argv.slice(2));
  const analyses = ['text', 'precise'];
  const score = {};
  for (const a of analyses) score[a] = { tp: 0, fp: 0, fn: 0, exact: 0 };
  let scored = 0;
  const skipped = [];
  for (const file of listFiles(args.corpus)) {
    const kind = path.relative(args.corpus, file).split(path.sep)[0];
    const dialect = DIALECTS[kind] || 'postgresql';
    const sql = fs.readFileSync(file, 'utf8');
    let truth;
    try {
      truth = truthOf(sql, dialect);
    } catch (e) {
      skipped.push(path.relative(args.corpus, file) + ': ' + e.message.split('\n')[0].slice(0, 80));
      continue;
    }
    scored++;
    for (const a of analyses) {
      const got = marbletonTables(args.binary, file, a);
      const s = score[a];
      const fp = [...got].filter((t) => !truth.has(t));
      const fn = [...truth].filter((t) => !got.has(t));
      s.tp += got.size - fp.length;
      s.fp += fp.length;
      s.fn += fn.length;
      if (fp.length === 0 && fn.length === 0) s.exact++;
      if (args.verbose && (fp.length || fn.length)) {
        console.log(`${a.padEnd(7)} ${path.relative(args.corpus, file)}: extra [${fp}] missing [${fn}]`);
      }
    }
  }
  console.log(`files scored: ${scored}, skipped (parser could not read them): ${skipped.length}`);
  for (const line of skipped) console.log('  skipped ' + line);
  console.log('analysis  precision  recall  files exact');
  for (const a of analyses) {
    const s = score[a];
    const precision = s.tp / Math.max(1, s.tp + s.fp);
    const recall = s.tp / Math.max(1, s.tp + s.fn);
    console.log(
      `${a.padEnd(8)}  ${precision.toFixed(3).padStart(9)}  ${recall.toFixed(3).padStart(6)}  ` +
        `${s.exact}/${scored}`,
    );
  }
}

main();
