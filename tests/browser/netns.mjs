// Runs the calling test in a network namespace of its own, for a program that listens on every
// address: called first thing, it starts the same test inside a new namespace and ends with its
// exit code; inside, it brings up the loopback and returns. Exit code 77 (skipped) when no
// namespace can be made here.
import { spawnSync } from 'node:child_process';
import process from 'node:process';
import { cannotRun } from './node_version.mjs';

const INSIDE = 'BROWSER_TEST_NETNS';

export function ownNetworkNamespace() {
  if (process.env[INSIDE] === '1') {
    spawnSync('ip', ['link', 'set', 'lo', 'up']);
    return;
  }
  const flag = process.getuid() === 0 ? '-n' : '-rn';
  const probe = spawnSync('unshare', [flag, 'true']);
  if (probe.error || probe.status !== 0) cannotRun(`no network namespace: ${probe.stderr || probe.error}`);
  const r = spawnSync('unshare', [flag, process.execPath, ...process.execArgv, ...process.argv.slice(1)],
    { stdio: 'inherit', env: { ...process.env, [INSIDE]: '1' } });
  process.exit(r.status === null ? 1 : r.status);
}
