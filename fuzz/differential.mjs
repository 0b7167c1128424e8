// What the differential checks share: their command line, finding the
// project's checker executable, and a seeded generator so a run repeats.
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
