// Whether this Node.js can run the playwright-core that package-lock.json pins: an older one
// makes playwright-core end the process with status 1 as soon as it is loaded, so the browser
// tests check first and skip instead (exit code 77).
//
// Run by itself (tests/browser/setup does), it prints why and exits 77 when Node.js is too old
// (1 with CI=true).
import fs from 'node:fs';

export const SKIPPED = 77;

// Ends the process because the browser tests cannot run here: skipped (77), except under CI
// (CI=true), where they are the only check of the console in a real browser and must fail.
export function cannotRun(why) {
  if (process.env.CI === 'true') {
    console.log(`failed: ${why} (CI=true: a browser test that cannot run fails)`);
    process.exit(1);
  }
  console.log(`skipped: ${why}`);
  process.exit(SKIPPED);
}

// The oldest major version of Node.js that the pinned playwright-core accepts (its "engines").
function requiredMajor() {
  const lock = JSON.parse(fs.readFileSync(new URL('./package-lock.json', import.meta.url), 'utf8'));
  const pinned = lock.packages['node_modules/playwright-core'] || {};
  const m = /(\d+)/.exec((pinned.engines || {}).node || '');
  return { version: pinned.version, major: m ? Number(m[1]) : 0 };
}

// Why the browser tests cannot run on this Node.js, or null when they can.
export function nodeTooOld(running = process.versions.node) {
  const { version, major } = requiredMajor();
  if (Number(running.split('.')[0]) >= major) return null;
  return `Node.js ${running} is older than playwright-core ${version} needs (${major} or newer): ` +
    `install Node.js ${major} or newer to run the browser tests`;
}

if (process.argv[1] && new URL(import.meta.url).pathname === fs.realpathSync(process.argv[1])) {
  const why = nodeTooOld();
  if (why) cannotRun(why);
}
