// The report line of a benchmark run in Node, as bench/support/report.h
// prints it for the native ones: `<name> ratio=<measured/baseline> goal=<goal>`.

export const quickMode = () => process.env.TAV_BENCH_QUICK === '1';

/** An iteration count: as given at full length, a few in quick mode. */
export const iterations = (full) => (quickMode() ? Math.min(full, 3) : full);

export function median(values) {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const measuredSomething = (seconds) => Number.isFinite(seconds) && seconds > 0;

/** Prints the line, or refuses a side that measured nothing; answers the exit status. */
export function reportRatio(name, measured, baseline, goal, detail = '') {
  if (!measuredSomething(baseline)) {
    console.error(`${name}: the baseline measured ${baseline} s, so there is no ratio`);
    return 1;
  }
  if (!measuredSomething(measured)) {
    console.error(`${name}: the measured side took ${measured} s, so there is no ratio`);
    return 1;
  }
  const ratio = Number((measured / baseline).toPrecision(4));
  console.log(`${name} ratio=${ratio} goal=${goal}${detail ? ` ${detail}` : ''}${quickMode() ? ' (quick)' : ''}`);
  return 0;
}
