// Throughput of node's built-in URL over a list of URLs: the counterpart of
// bench_url.cpp, with the same list, rounds and output.
//
//   node bench_url.mjs LIST.json [SECONDS]
import { readFileSync } from 'node:fs';

const [listPath, seconds] = process.argv.slice(2);
if (!listPath) {
  console.error('usage: node bench_url.mjs LIST.json [SECONDS]');
  process.exit(2);
}
const budget = seconds === undefined ? 1.5 : Number(seconds);
const list = JSON.parse(readFileSync(listPath, 'utf8'));
if (!Array.isArray(list) || list.length === 0) {
  console.error('bench_url: the list is empty');
  process.exit(1);
}

function parseAll() {
  let parsed = 0;
  let hrefBytes = 0;
  for (const [input, base] of list) {
    let u;
    try {
      u = base === null ? new URL(input) : new URL(input, base);
    } catch {
      continue;
    }
    parsed += 1;
    // The serialization is ASCII: its length is its size in bytes.
    hrefBytes += u.href.length;
  }
  return { parsed, hrefBytes };
}

const first = parseAll(); // warm-up
let rounds = 0;
let sink = 0;
const start = process.hrtime.bigint();
let elapsed = 0;
do {
  sink += parseAll().hrefBytes;
  rounds += 1;
  elapsed = Number(process.hrtime.bigint() - start) / 1e9;
} while (elapsed < budget);
if (sink !== first.hrefBytes * rounds) {
  console.error('bench_url: the rounds did not agree');
  process.exit(1);
}
console.log(JSON.stringify({
  parser: `node ${process.version}`, urls: list.length, rounds, seconds: elapsed,
  parsed: first.parsed, href_bytes: first.hrefBytes,
  ns_per_url: (elapsed * 1e9) / (rounds * list.length),
}));
