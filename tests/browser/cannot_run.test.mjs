// A browser test that cannot run here skips (77), except with CI=true, where it fails: the
// harness is copied where playwright-core cannot be found, and loading the browser is tried
// with and without CI.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

test('a browser test that cannot run skips, and fails with CI=true', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'browser-cannot-run-'));
  try {
    for (const f of ['harness.mjs', 'node_version.mjs', 'package-lock.json'])
      fs.copyFileSync(new URL(`./${f}`, import.meta.url), path.join(dir, f));
    fs.writeFileSync(path.join(dir, 'load.mjs'),
      "import { loadChromium } from './harness.mjs';\nawait loadChromium();\n");
    const cases = [[{}, 77, /^skipped: /], [{ CI: 'true' }, 1, /^failed: .*CI=true/]];
    for (const [extra, status, said] of cases) {
      const env = { ...process.env, ...extra };
      if (!extra.CI) delete env.CI;
      const r = spawnSync(process.execPath, [path.join(dir, 'load.mjs')],
        { cwd: dir, env, encoding: 'utf8', timeout: 30000 });
      assert.equal(r.status, status, `${JSON.stringify(extra)}: ${r.stdout}${r.stderr}`);
      assert.match(r.stdout, said);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
