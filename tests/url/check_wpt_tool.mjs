// Runs the wpt-url program on urltestdata.json and checks every answer:
// href and each component, or the expected failure.
// Usage: node check_wpt_tool.mjs <wpt-url> <urltestdata.json>
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

const [tool, dataPath] = process.argv.slice(2);
const text = readFileSync(dataPath, 'utf8');
const cases = JSON.parse(text).filter((entry) => typeof entry !== 'string');
const answers = JSON.parse(execFileSync(tool, [], { input: text, maxBuffer: 64 << 20 }).toString('utf8'));

const members = ['href', 'origin', 'protocol', 'username', 'password', 'host', 'hostname', 'port',
  'pathname', 'search', 'hash'];
const failing = new Set();
const report = (c, what) => {
  failing.add(c);
  console.log(`FAIL input ${JSON.stringify(c.input)} base ${JSON.stringify(c.base)}: ${what}`);
};

if (answers.length !== cases.length) {
  console.log(`FAIL ${answers.length} answers for ${cases.length} cases`);
  process.exit(1);
}
cases.forEach((c, i) => {
  const got = answers[i];
  if (c.failure) {
    if (got.failure !== true) report(c, `expected a failure, got ${JSON.stringify(got.href)}`);
    return;
  }
  if (got.failure) {
    report(c, 'unexpected failure');
    return;
  }
  for (const m of members) {
    if (m in c && got[m] !== c[m]) report(c, `${m} ${JSON.stringify(got[m])} != ${JSON.stringify(c[m])}`);
  }
  if (Object.keys(got).join(',') !== members.join(',')) report(c, `members ${Object.keys(got)}`);
});
console.log(`${cases.length - failing.size} passed, ${failing.size} failed`);
process.exit(failing.size === 0 ? 0 : 1);
