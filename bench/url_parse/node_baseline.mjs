// The baseline of the url_parse benchmark: Node's built-in URL on the same
// addresses. Prints the best nanoseconds per address over several rounds.
// Usage: node node_baseline.mjs <addresses.json> <passes per round>
import { readFileSync } from 'node:fs';

const [file, passesArg] = process.argv.slice(2);
const addresses = JSON.parse(readFileSync(file, 'utf8'));
const passes = Number(passesArg);
let sink = 0;

function pass() {
  for (const [input, base] of addresses) {
    const url = base === null ? new URL(input) : new URL(input, base);
    sink += url.href.length;
  }
}

for (let i = 0; i < Math.max(1, passes >> 2); i += 1) pass();  // warm up the JIT
let best = Infinity;
for (let round = 0; round < 5; round += 1) {
  const start = process.hrtime.bigint();
  for (let i = 0; i < passes; i += 1) pass();
  const ns = Number(process.hrtime.bigint() - start) / (passes * addresses.length);
  best = Math.min(best, ns);
}
console.log(`${best} ${sink}`);
