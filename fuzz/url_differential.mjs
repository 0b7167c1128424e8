#!/usr/bin/env node
// Differential check of the URL parser against node's URL on generated inputs.
//
//   node fuzz/url_differential.mjs [--url-check PATH] [--count N] [--seed N] [--show N]
//
// Inputs are the URL test data and the url_fuzz corpus, mutated, and URLs put
// together from parts that parsers tend to get wrong (hosts in every IPv4
// spelling, IPv6, IDNA, dot segments, drive letters, percent-escapes). Each
// goes through `url_check parse` (one line per input, BASE<TAB>INPUT) and
// through `new URL(input, base)`; a difference in failure or in any component
// is reported. Differences with a known, explained cause are counted under
// their reason and do not fail the run; any other difference does.
//
// Exit: 0 no unexplained difference; 1 unexplained differences; 2 could not run.
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { domainToASCII, fileURLToPath } from "node:url";
import { askChecker, differentialSetup, rng } from "./differential.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = dirname(here);

// ---- inputs ----

// Line breaks and tabs carry url_check's protocol, so they cannot be inside
// an input; the parser drops them anyway (the test data covers that).
const clean = (s) => s.replace(/[\t\n]/g, "");

function seeds() {
  const out = [];
  const data = JSON.parse(readFileSync(join(root, "tests/data/wpt-url/urltestdata.json"), "utf8"));
  for (const c of data) {
    if (typeof c !== "object") continue;
    out.push({ input: clean(c.input), base: c.base === null ? null : clean(c.base) });
  }
  const dir = join(here, "corpus/url_fuzz");
  if (existsSync(dir)) {
    for (const name of readdirSync(dir)) {
      const bytes = readFileSync(join(dir, name));
      const text = new TextDecoder("utf-8", { fatal: false }).decode(bytes);
      const lines = text.split("\n");
      out.push({ input: clean(lines[0]), base: lines.length > 1 && lines[1] !== "" ? clean(lines[1]) : null });
    }
  }
  return out;
}

const pieces = [
  ":", "/", "//", "\\", "?", "#", "@", ":@", "[", "]", "%", "%2e", "%2E", ".", "..", "%2e%2e", ".%2E", "%00",
  "%zz", "%41", "%ef%bf%bd", " ", "\r", "\u0000", "\u001f", "\u007f", "0x", "0", "1", "255", "256", "4294967295",
  "4294967296", "09", "0x7f", "a", "A", "Z", "é", "ß", "ς", "\u00ad", "\u200d", "\u3002", "\uff0e", "\ufeff",
  "xn--", "xn--a", "xn--nxa", "-", "_", "~", "'", "\"", "<", ">", "^", "|", "{", "}", "`", "!", "$", "&", "(", ")",
  "*", "+", ",", ";", "=", "C:", "C|", "localhost", "\u{1F600}", "\u{10FFFF}", "\ud7ff", "\ue000", "\ufdd0",
];
const schemes = ["http", "https", "HTTP", "ws", "wss", "ftp", "file", "FILE", "foo", "sc", "web+demo", "a1+.-",
  "javascript", "data", "blob", "mailto", "urn", "tovrel"];
const hosts = ["example.com", "EXAMPLE.COM", "ex%41mple.com", "127.0.0.1", "127.1", "0x7f.1", "0177.0.0.1",
  "1.2.3.4.5", "1.2.3.09", "4294967295", "4294967296", "0x100000000", "1.2.3.4.", "1.2.3.4..", "[::1]",
  "[1:2::3:4]", "[::ffff:1.2.3.4]", "[0:0:0:0:0:0:0:0]", "[1::2::3]", "[::1.2.3]", "[v1.x]", "bücher.de",
  "xn--bcher-kva.de", "xn--a.com", "faß.de", "ａｂｃ.com", "a\u3002b", "a..b", ".", "..", "a.b.", "%2e",
  "%ef%bc%8e", "exa mple", "exa<mple", "exa%mple", "", "localhost", "LOCALHOST", "xn--", "-a-.b", "a_b",
  "\u{1F600}.com", "%F0%9F%98%80", "ab--cd.com", "xn--ls8h", "x".repeat(64) + ".com"];
const paths = ["", "/", "/a/b", "/a/./b", "/a/../b", "/../..", "/%2e/%2E%2e/x", "/C:/x", "/C|/x", "/c:", "//x",
  "/a b", "/é", "/%zz", "/a\\b", "/a?b", "/.//p", "/..//x", "/a/..", "/a/.", "/%2e%2e/", "/\u0000"];
const queries = ["", "?", "?a=b", "?a b", "?'", "?é", "?%", "?#", "?\u007f", "?a=1&a=2"];
const fragments = ["", "#", "#f", "#a b", "#é", "#`", "#\u0000", "##"];
const bases = [null, "http://example.org/foo/bar", "https://user:pw@h.test:8080/a/b?q#f", "file:///C:/a/b",
  "file://host/share/x", "sc://h/p", "sc:opaque", "about:blank", "web+demo:/.//p", "http://[::1]/"];

function pick(r, list) {
  return list[Math.floor(r() * list.length)];
}

function composed(r) {
  const scheme = pick(r, schemes);
  let s = scheme + ":";
  const shape = r();
  if (shape < 0.75) {
    s += pick(r, ["//", "//", "/", "", "\\\\", "///"]);
    if (r() < 0.2) s += pick(r, ["user", "us:er", "u%40", "é", ""]) + (r() < 0.5 ? ":" + pick(r, ["pw", "", "p@s"]) : "") + "@";
    s += pick(r, hosts);
    if (r() < 0.25) s += ":" + pick(r, ["", "0", "80", "443", "21", "8080", "65535", "65536", "00080", "x", "1x"]);
  }
  s += pick(r, paths) + (r() < 0.3 ? pick(r, paths) : "");
  if (r() < 0.4) s += pick(r, queries);
  if (r() < 0.3) s += pick(r, fragments);
  return s;
}

function mutate(r, text) {
  const points = Array.from(text);
  const n = 1 + Math.floor(r() * 3);
  for (let k = 0; k < n; k++) {
    const at = Math.floor(r() * (points.length + 1));
    const op = r();
    if (op < 0.45) points.splice(at, 0, pick(r, pieces));
    else if (op < 0.7 && points.length) points.splice(Math.min(at, points.length - 1), 1);
    else if (op < 0.9 && points.length) points[Math.min(at, points.length - 1)] = pick(r, pieces);
    else if (points.length) {
      const from = Math.floor(r() * points.length);
      points.splice(at, 0, ...points.slice(from, from + 1 + Math.floor(r() * 4)));
    }
  }
  return clean(points.join(""));
}

function generate(count, seed) {
  const r = rng(seed);
  const base = seeds();
  const cases = base.slice();
  while (cases.length < base.length + count) {
    const c = r();
    if (c < 0.45) {
      const s = pick(r, base);
      cases.push({ input: mutate(r, s.input), base: s.base });
    } else if (c < 0.9) {
      cases.push({ input: composed(r), base: pick(r, bases) });
    } else {
      const s = pick(r, base);
      cases.push({ input: composed(r), base: s.input === "" ? null : s.input });
    }
  }
  return cases;
}

// ---- the two sides ----

const fields = ["href", "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"];

function nodeView(input, base) {
  try {
    const u = base === null ? new URL(input) : new URL(input, base);
    const out = {};
    for (const f of fields) out[f] = u[f];
    return out;
  } catch {
    return { failure: true };
  }
}

function ourViews(urlCheck, cases) {
  const lines = cases.map((c) => (c.base === null ? c.input : `${c.base}\t${c.input}`));
  return askChecker("url_differential", urlCheck, ["parse"], lines);
}

// ---- differences with a known cause ----

const special = new Set(["http:", "https:", "ws:", "wss:", "ftp:", "file:"]);
const schemeOf = (s) => /^[A-Za-z][A-Za-z0-9+.-]*:/.exec(s.replace(/^[\x00-\x20]+/, ""));
function opaqueBase(base) {
  if (base === null) return false;
  try {
    const u = new URL(base);
    return !special.has(u.protocol) && u.host === "" && !u.pathname.startsWith("/") && !/^[^:]*:\/\//.test(u.href);
  } catch {
    return false;
  }
}

// An ASCII host with an "xn--" label that node's domain to ASCII refuses.
function keptAsciiHost(host) {
  return /^[\x00-\x7f]+$/.test(host) && host.split(".").some((l) => l.toLowerCase().startsWith("xn--")) &&
    domainToASCII(host) === "";
}

// `theirs` is node's view of a URL in which `standIn` replaced `host`; true
// when it is ours once `host` is put back.
const standIn = "stand-in.invalid";
function sameWithStandIn(theirs, ours, host) {
  if (theirs.failure) return false;
  if (theirs.hostname !== standIn) return same(theirs, ours);
  return fields.every((f) =>
    f === "hostname" ? ours.hostname === host
      : f === "href" ? theirs.href.replace(standIn, host) === ours.href : theirs[f] === ours[f]);
}

// Each entry is a behaviour of node's URL parser (ada 2.9) that departs from
// the Standard, checked here by its shape, so an unrelated difference in the
// same input still shows.
const known = [
  {
    id: "ada-final-dot-dot-on-empty-path",
    reason: "a final \"..\" on a non-special URL whose path is already empty leaves the path empty in node; " +
      "the Standard's path state shortens (nothing) and then appends an empty segment, giving \"/\" " +
      "(node itself gives \"/\" for \"non-spec:/a/..\")",
    test: (c, ours, theirs) =>
      !ours.failure && !theirs.failure && !special.has(ours.protocol) && ours.pathname === "/" &&
      theirs.pathname === "" && ours.href.replace(/\/(?=[?#]|$)/, "") === theirs.href,
  },
  {
    id: "opaque-path-space-before-query-or-fragment",
    reason: "the Standard now percent-encodes a space that ends an opaque path before \"?\" or \"#\" " +
      "(so the path survives removing the query or fragment); node 20 predates that and keeps \" \"",
    test: (c, ours, theirs) =>
      !ours.failure && !theirs.failure && theirs.pathname.endsWith(" ") &&
      ours.pathname === theirs.pathname.slice(0, -1) + "%20" && ours.search === theirs.search &&
      ours.hash === theirs.hash && (ours.search !== "" || ours.hash !== "" || /[?#]/.test(ours.href)),
  },
  {
    id: "ada-unresolved-dot-segment",
    reason: "node keeps \"..\" segments after a segment that starts and ends with \".\" " +
      "(\"http://a/foo/.x./../..\" stays as it is); the Standard's parser never leaves a dot segment " +
      "in a path, which ours resolves to \"/\"",
    test: (c, ours, theirs) =>
      !ours.failure && !theirs.failure && !theirs.pathname.startsWith("/.//") &&
      theirs.pathname.split("/").slice(1).some((s) => /^(\.|%2e){1,2}$/i.test(s)) &&
      !ours.pathname.split("/").slice(1).some((s) => /^(\.|%2e){1,2}$/i.test(s)),
  },
  {
    id: "ada-fragment-against-opaque-base",
    reason: "a relative input with a \"#\" after its first character against a base with an opaque path " +
      "(\"a#b\" against \"sc:sd\") is accepted by node; the Standard's no-scheme state fails it",
    test: (c, ours, theirs) =>
      ours.failure && !theirs.failure && opaqueBase(c.base) && !schemeOf(c.input) &&
      c.input.replace(/^[\x00-\x20]+/, "").indexOf("#") > 0,
  },
  // The two below are changes to the Standard that node 20 predates; each
  // is checked narrowly, so that nothing else may differ in the same input.
  {
    id: "path-caret-percent-encoded",
    reason: "\"^\" is in the path percent-encode set since March 2025, so ours writes it as \"%5E\" in a " +
      "path; node 20 keeps \"^\"",
    test: (c, ours, theirs) => {
      if (ours.failure || theirs.failure || !theirs.pathname.includes("^")) return false;
      if (ours.pathname !== theirs.pathname.replaceAll("^", "%5E")) return false;
      // node's own URL with ours' path (the setter keeps "%5E" as it is).
      const u = new URL(theirs.href);
      u.pathname = ours.pathname;
      return u.href === ours.href && fields.every((f) => f === "href" || f === "pathname" || ours[f] === theirs[f]);
    },
  },
  {
    id: "ascii-host-kept-as-is",
    reason: "since June 2026 domain to ASCII only lower-cases an ASCII domain, so ours keeps a host whose " +
      "\"xn--\" labels are no Punycode UTS #46 accepts (\"a.b.c.xn--pokxncvks\", \"xn--\"), in the input " +
      "or in its base; node 20 fails the URL. Checked by node refusing that host alone and giving ours' " +
      "result for the same URL with another host in its place",
    test: (c, ours, theirs) => {
      if (!theirs.failure || ours.failure) return false;
      if (special.has(ours.protocol) && keptAsciiHost(ours.hostname)) {
        const auth = ours.username || ours.password
          ? ours.username + (ours.password ? ":" + ours.password : "") + "@" : "";
        const prefix = ours.protocol + "//" + auth;
        if (!ours.href.startsWith(prefix + ours.hostname)) return false;
        const other = nodeView(prefix + standIn + ours.href.slice(prefix.length + ours.hostname.length), null);
        return sameWithStandIn(other, ours, ours.hostname);
      }
      // The input is fine, but node refuses its base.
      if (c.base === null || !nodeView(c.base, null).failure) return false;
      const m = /^([A-Za-z][A-Za-z0-9+.-]*:\/\/(?:[^\/?#]*@)?)([^\/?#:]*)/.exec(c.base);
      if (!m || !keptAsciiHost(m[2])) return false;
      const base = m[1] + standIn + c.base.slice(m[0].length);
      const other = nodeView(c.input, base);
      if (sameWithStandIn(other, ours, m[2].toLowerCase())) return true;
      // The result does not hold the base's host: another known difference
      // may explain the rest.
      return !other.failure && other.hostname !== standIn && !same(ours, other) &&
        classify({ input: c.input, base }, ours, other) !== null;
    },
  },
];

function classify(c, ours, theirs) {
  for (const k of known) if (k.test(c, ours, theirs)) return k.id;
  return null;
}

function same(a, b) {
  if (a.failure || b.failure) return Boolean(a.failure) === Boolean(b.failure);
  return fields.every((f) => a[f] === b[f]);
}

function main() {
  const { opts } = differentialSetup("url_differential", "url_check", "url", 20000);
  const urlCheck = opts.tool;

  const cases = generate(opts.count, opts.seed);
  const ours = ourViews(urlCheck, cases);
  const counts = new Map();
  const unexplained = [];
  for (let i = 0; i < cases.length; i++) {
    const theirs = nodeView(cases[i].input, cases[i].base);
    if (same(ours[i], theirs)) continue;
    const id = classify(cases[i], ours[i], theirs);
    if (id) counts.set(id, (counts.get(id) ?? 0) + 1);
    else unexplained.push({ ...cases[i], ours: ours[i], node: theirs });
  }

  console.log(`url_differential: ${cases.length} inputs (seed ${opts.seed}) against node ${process.version}`);
  for (const k of known) {
    if (counts.has(k.id)) console.log(`  known ${k.id}: ${counts.get(k.id)} (${k.reason})`);
  }
  for (const d of unexplained.slice(0, opts.show)) {
    console.log(`  DIFFERENT: input ${JSON.stringify(d.input)} base ${JSON.stringify(d.base)}`);
    for (const f of d.ours.failure || d.node.failure ? ["failure"] : fields) {
      const a = d.ours[f], b = d.node[f];
      if (a !== b) console.log(`    ${f}: ours ${JSON.stringify(a)} node ${JSON.stringify(b)}`);
    }
  }
  if (unexplained.length) {
    console.log(`url_differential: ${unexplained.length} unexplained differences`);
    process.exit(1);
  }
  console.log("url_differential: no unexplained difference");
}

main();
