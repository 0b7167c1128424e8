// What the differential checks share: their command line, finding the
// project's checker executable, asking it, and a seeded generator so a run
// repeats.
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = dirname(dirname(fileURLToPath(import.meta.url)));

// A checker named `tool` (url_check, regexp_check), built from `folder`
// under platform/: the options --TOOL (with "_" as "-"), --count, --seed and
// --show, and the checker's path, from the option or the usual build folders.
export function differentialSetup(name, tool, folder, defaultCount, argv = process.argv.slice(2)) {
  const flag = `--${tool.replace("_", "-")}`;
  const synopsis = `usage: node fuzz/${name}.mjs [${flag} PATH] [--count N] [--seed N] [--show N]`;
  const usage = (message) => {
    console.error(`${name}: ${message}`);
    console.error(synopsis);
    process.exit(2);
  };
  const opts = { tool: null, count: defaultCount, seed: 1, show: 20 };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) usage(`${a} needs a value`);
      return argv[++i];
    };
    if (a === flag) opts.tool = next();
    else if (a === "--count") opts.count = Number(next());
    else if (a === "--seed") opts.seed = Number(next());
    else if (a === "--show") opts.show = Number(next());
    else usage(`unknown argument ${a}`);
  }
  if (!Number.isInteger(opts.count) || opts.count < 0) usage("--count needs a whole number");
  opts.tool ??= [
    join(root, "build/release/platform", folder, tool),
    join(root, "build/fuzz", tool),
    join(root, "build/asan/platform", folder, tool),
  ].find((p) => existsSync(p)) ?? null;
  if (!opts.tool || !existsSync(opts.tool)) usage(`no ${tool} found; build it, or name it with ${flag}`);
  return { opts, usage };
}

// The checker's answers, one JSON line for each input line.
export function askChecker(name, tool, args, lines) {
  const run = spawnSync(tool, args, { input: lines.join("\n") + "\n", maxBuffer: 1 << 30, encoding: "utf8",
    env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" } });
  if (run.error || run.status !== 0) {
    console.error(`${name}: ${[tool, ...args].join(" ")} failed: ${run.error ?? run.stderr}`);
    process.exit(1);  // a crash of the checked code on these inputs is a finding
  }
  const answers = run.stdout.split("\n");
  if (answers.length < lines.length) {
    console.error(`${name}: the checker answered ${answers.length} of ${lines.length} inputs`);
    process.exit(1);
  }
  return answers.slice(0, lines.length).map((l) => JSON.parse(l));
}

// mulberry32
export function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
