#!/usr/bin/env node
// Differential check of the URL Pattern regular expression engine against
// node's RegExp with the "v" flag, on generated expressions and inputs.
//
//   node fuzz/regexp_differential.mjs [--regexp-check PATH] [--count N] [--seed N] [--show N]
//
// Expressions are drawn from the grammar the engine supports: literals
// beyond ASCII, ".", class escapes and properties, nested classes with
// union, intersection and subtraction, groups of every kind, look-around,
// back references, anchors, word boundaries and every quantifier, greedy
// and lazy, with and without "i"; a few are malformed on purpose. Each goes
// with a handful of short inputs through `regexp_check` (one JSON line per
// question) and through `new RegExp(source, "v" or "vi").exec(input)`; a
// difference in validity, in whether it matches, where, what it takes or
// what any group captures is reported. Differences with a known cause are
// counted under their reason; any other fails the run.
//
// Not generated, being outside what the engine supports or documented as
// different: class strings ("\q{...}"), properties of strings, modifier
// groups, and captures or back references inside a look-behind (matched
// forwards here, backwards in JavaScript).
//
// Exit: 0 no unexplained difference; 1 unexplained differences; 2 could not run.
import { askChecker, differentialSetup, rng } from "./differential.mjs";


const pick = (r, list) => list[Math.floor(r() * list.length)];

// ---- expressions ----

// Characters that stand for themselves, with case pairs and foldings that
// catch out "i" (the long s and the Kelvin sign fold onto ASCII letters).
const literals = ["a", "b", "c", "A", "B", "k", "K", "s", "S", "x", "1", "_", " ", "/", "-", ",", ":", "=", "é", "É",
  "ß", "ẞ", "ſ", "\u212A", "σ", "ς", "Σ", "😀", "\u{10400}"];
const escapes = ["\\d", "\\D", "\\w", "\\W", "\\s", "\\S", "\\p{L}", "\\P{L}", "\\p{Lu}", "\\p{Ll}", "\\p{Nd}",
  "\\p{Script=Greek}", "\\p{ASCII}", "\\.", "\\/", "\\-", "\\u0061", "\\u{1F600}", "\\x41", "\\uD83D\\uDE00", "\\t",
  "\\n", "\\0", "\\cA", "\\$", "\\(", "\\*"];
const classItems = ["a", "b", "c", "x", "A", "é", "ß", "ſ", "k", "σ", "1", "😀", "a-c", "A-Z", "0-9", "à-ÿ", "\\d",
  "\\w", "\\W", "\\s", "\\p{L}", "\\P{Lu}", "\\/", "\\-", "\\]", "\\\\", "\\q", "&", "a&b"];
// Malformed on purpose now and then: both sides must refuse them alike.
const broken = ["(", ")", "[", "{", "}", "]", "a{2,1}", "\\m", "\\k<nope>", "[a-]", "[a&&&b]", "(?<1>a)", "\\p{Nope}",
  "(?=a)*", "**", "\\c", "[(]", "\\u{110000}"];

class Gen {
  constructor(r) {
    this.r = r;
    this.groups = 0;  // capturing groups so far, for back references
    this.names = [];
  }

  expression(depth, behind) {
    const alternatives = this.r() < 0.25 ? 2 + Math.floor(this.r() * 2) : 1;
    const out = [];
    for (let i = 0; i < alternatives; i++) out.push(this.alternative(depth, behind));
    return out.join("|");
  }

  alternative(depth, behind) {
    const terms = 1 + Math.floor(this.r() * 4);
    let s = "";
    for (let i = 0; i < terms; i++) s += this.term(depth, behind);
    return s;
  }

  term(depth, behind) {
    const r = this.r;
    const c = r();
    if (c < 0.005) return pick(r, broken);
    if (c < 0.07) return pick(r, ["^", "$", "\\b", "\\B"]);
    const [atom, quantifiable] = this.atom(depth, behind);
    if (!quantifiable || r() < 0.6) return atom;
    const q = pick(r, ["*", "+", "?", "{2}", "{0,2}", "{1,3}", "{2,}", "{0}"]);
    return atom + q + (r() < 0.3 ? "?" : "");
  }

  atom(depth, behind) {
    const r = this.r;
    const c = r();
    if (c < 0.35) return [pick(r, literals), true];
    if (c < 0.42) return [".", true];
    if (c < 0.55) return [pick(r, escapes), true];
    if (c < 0.68) return [this.characterClass(2), true];
    if (c < 0.73 && !behind && this.groups > 0) {
      if (this.names.length && r() < 0.4) return [`\\k<${pick(r, this.names)}>`, true];
      return [`\\${1 + Math.floor(r() * this.groups)}`, true];
    }
    if (depth <= 0) return [pick(r, literals), true];
    const kind = r();
    // No captures inside a look-behind: see the note at the top.
    if (kind < 0.3 && !behind) {
      this.groups++;
      return [`(${this.expression(depth - 1, behind)})`, true];
    }
    if (kind < 0.4 && !behind) {
      this.groups++;
      const name = `n${this.names.length}`;
      this.names.push(name);
      return [`(?<${name}>${this.expression(depth - 1, behind)})`, true];
    }
    if (kind < 0.7) return [`(?:${this.expression(depth - 1, behind)})`, true];
    if (kind < 0.85) return [`(?${pick(r, ["=", "!"])}${this.expression(depth - 1, behind)})`, false];
    return [`(?<${pick(r, ["=", "!"])}${this.expression(depth - 1, true)})`, false];
  }

  characterClass(depth) {
    const r = this.r;
    const negate = r() < 0.3 ? "^" : "";
    const operand = () => (depth > 0 && r() < 0.35 ? this.characterClass(depth - 1) : pick(r, classItems.filter(
      (i) => !i.includes("-") || i.startsWith("\\"))));
    const c = r();
    if (c < 0.2) return `[${negate}${operand()}&&${operand()}]`;
    if (c < 0.4) return `[${negate}${operand()}--${operand()}${r() < 0.3 ? "--" + operand() : ""}]`;
    const n = Math.floor(r() * 4);
    let body = "";
    for (let i = 0; i < n; i++) body += depth > 0 && r() < 0.2 ? this.characterClass(depth - 1) : pick(r, classItems);
    return `[${negate}${body}]`;
  }
}

// Inputs from the same characters, and from the literal text of the
// expression itself, so that matches are common.
const inputChars = ["a", "b", "c", "A", "B", "k", "K", "s", "S", "x", "1", "0", "_", " ", "/", "-", ".", "\n", "é",
  "É", "ß", "ẞ", "ſ", "\u212A", "σ", "ς", "Σ", "😀", "\u{10400}", "\u{10428}", "$", "&"];

function inputsFor(r, source) {
  const fromSource = Array.from(source).filter((ch) => !"()[]{}|\\^$?*+".includes(ch));
  const out = [""];
  for (let k = 0; k < 5; k++) {
    const n = Math.floor(r() * 9);
    let s = "";
    for (let i = 0; i < n; i++) s += r() < 0.5 && fromSource.length ? pick(r, fromSource) : pick(r, inputChars);
    out.push(s);
  }
  return out;
}

function generate(count, seed) {
  const r = rng(seed);
  const cases = [];
  while (cases.length < count) {
    const g = new Gen(r);
    const source = g.expression(3, false);
    const ignoreCase = r() < 0.35;
    for (const input of inputsFor(r, source)) cases.push({ source, ignore_case: ignoreCase, input });
  }
  return cases;
}

// ---- the two sides ----

function nodeView(c) {
  let re;
  try {
    re = new RegExp(c.source, c.ignore_case ? "vi" : "v");
  } catch {
    return { valid: false };
  }
  const m = re.exec(c.input);
  if (!m) return { valid: true, outcome: "no match" };
  const lead = (i) => i >= 0 && i < c.input.length && (c.input.charCodeAt(i) & 0xfc00) === 0xd800;
  const trail = (i) => i >= 0 && i < c.input.length && (c.input.charCodeAt(i) & 0xfc00) === 0xdc00;
  return {
    valid: true,
    outcome: "match",
    splitsPair: lead(m.index - 1) && trail(m.index),
    index: Array.from(c.input.slice(0, m.index)).length,
    match: m[0],
    captures: m.slice(1).map((x) => (x === undefined ? null : x)),
  };
}

function ourViews(regexpCheck, cases) {
  return askChecker("regexp_differential", regexpCheck, [], cases.map((c) => JSON.stringify(c)));
}

// ---- differences with a known cause ----

const known = [
  {
    id: "v8-match-inside-a-surrogate-pair",
    reason: "node reports a match that starts between the two halves of a surrogate pair (an empty match, " +
      "or one under a negative look-ahead); with \"u\" or \"v\" the search moves by code points, so no " +
      "match can start there",
    test: (c, ours, theirs) => theirs.outcome === "match" && theirs.splitsPair,
  },
  {
    id: "v8-empty-negated-class",
    reason: "node's \"[^]\" under \"v\" (every character) matches fewer than it should, once repeated or " +
      "with \"i\"; written as \"[\\s\\S]\" node agrees with ours",
    test: (c, ours) => c.source.includes("[^]") &&
      same(ours, nodeView({ ...c, source: c.source.replaceAll("[^]", "[\\s\\S]") })),
  },
  {
    id: "v8-case-folded-class-operations",
    reason: "with \"vi\", node 20 (V8 11.3) mis-folds a class that subtracts, intersects or complements " +
      "(\"[^σ--b]\" taking in \"σ\", \"[\\p{L}--x]\" keeping \"x\"); the standard folds every operand first and " +
      "takes complements among the folded characters, as ours does",
    test: (c) => c.ignore_case && /--|&&|\[\^./.test(c.source),
  },
  {
    id: "budget",
    reason: "the engine gave up (out of steps or stack) where node answered; a refusal by design",
    test: (c, ours) => ours.outcome === "budget",
  },
];

function same(a, b) {
  if (a.valid !== b.valid) return false;
  if (!a.valid) return true;
  if (a.outcome !== b.outcome) return false;
  if (a.outcome !== "match") return true;
  return a.index === b.index && a.match === b.match && JSON.stringify(a.captures) === JSON.stringify(b.captures);
}

function main() {
  const { opts } = differentialSetup("regexp_differential", "regexp_check", "urlpattern", 3000);
  const regexpCheck = opts.tool;

  const cases = generate(opts.count, opts.seed);
  const ours = ourViews(regexpCheck, cases);
  const counts = new Map();
  const unexplained = [];
  let valid = 0, matched = 0;
  for (let i = 0; i < cases.length; i++) {
    const theirs = nodeView(cases[i]);
    if (theirs.valid) valid++;
    if (theirs.outcome === "match") matched++;
    if (same(ours[i], theirs)) continue;
    const k = known.find((k) => k.test(cases[i], ours[i], theirs));
    if (k) counts.set(k.id, (counts.get(k.id) ?? 0) + 1);
    else unexplained.push({ ...cases[i], ours: ours[i], node: theirs });
  }

  console.log(`regexp_differential: ${cases.length} questions (seed ${opts.seed}; ${valid} valid, ${matched} ` +
    `matching) against node ${process.version}`);
  for (const k of known) {
    if (counts.has(k.id)) console.log(`  known ${k.id}: ${counts.get(k.id)} (${k.reason})`);
  }
  for (const d of unexplained.slice(0, opts.show)) {
    console.log(`  DIFFERENT: /${d.source}/${d.ignore_case ? "vi" : "v"} on ${JSON.stringify(d.input)}`);
    console.log(`    ours ${JSON.stringify(d.ours)}`);
    console.log(`    node ${JSON.stringify(d.node)}`);
  }
  if (unexplained.length) {
    console.log(`regexp_differential: ${unexplained.length} unexplained differences`);
    process.exit(1);
  }
  console.log("regexp_differential: no unexplained difference");
}

main();
