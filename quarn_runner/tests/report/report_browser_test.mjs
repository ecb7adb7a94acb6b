// The report page in a real browser: Debian's chromium, headless, driven
// through playwright-core (which brings no browser of its own). The page must
// load with no console error and no request, show the task's processes in its
// tree, and find a file and its readers through the search box; nothing a
// path holds may run. Prints the page's size and load time.
//
//   node report_browser_test.mjs PAGE.html EXPECT.json
//   node report_browser_test.mjs --sample QUARN_REPORT_SAMPLE RECORDS OUT_DIR
//
// EXPECT.json: {"processes": [images the tree must show], "process_count": n
// (optional: rows besides "Whole task"), "search": text, "file": the path
// found, "readers": [the labels, or their beginnings ("cmd.exe ["), of the
// processes that read it]}. --sample first writes a
// generated task's page of RECORDS records (and its EXPECT.json) into OUT_DIR.
// Exit code 77 (skipped) where no chromium is on PATH.
import { execFileSync } from 'node:child_process';
import { accessSync, constants, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const SKIP = 77;

function findOnPath(names) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {}
    }
  }
  return null;
}

function fail(message) {
  console.error('FAIL: ' + message);
  process.exitCode = 1;
}

async function main() {
  let args = process.argv.slice(2);
  if (args[0] === '--sample') {
    const [, sample, records, outDir] = args;
    mkdirSync(outDir, { recursive: true });
    const page = path.join(outDir, `report_sample_${records}.html`);
    execFileSync(sample, [page, records], { stdio: 'inherit' });
    args = [page, page + '.expect.json'];
  }
  const [pagePath, expectPath] = args;
  const expect = JSON.parse(readFileSync(expectPath, 'utf8'));

  const chromiumPath = findOnPath(['chromium', 'chromium-browser']);
  if (!chromiumPath) {
    console.log('SKIPPED: no chromium on PATH (Debian package "chromium"; scripts/dev setup installs it)');
    process.exit(SKIP);
  }
  let playwright;
  try {
    playwright = await import('playwright-core');
  } catch (e) {
    console.error('playwright-core is not installed: run scripts/dev setup (npm ci) first\n' + e.message);
    process.exit(1);
  }

  // A fresh profile every run; the sandbox only when not root (chromium
  // refuses to start sandboxed as root).
  const profile = mkdtempSync(path.join(tmpdir(), 'quarn-report-chromium-'));
  const asRoot = process.getuid?.() === 0;
  const context = await playwright.chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    chromiumSandbox: !asRoot,
    args: ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    const errors = [], requests = [], dialogs = [];
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
    const pageUrl = pathToFileURL(path.resolve(pagePath)).href;
    page.on('request', (r) => { if (r.url() !== pageUrl) requests.push(r.url()); });

    const t0 = Date.now();
    await page.goto(pageUrl, { waitUntil: 'load', timeout: 120000 });
    await page.waitForFunction(() => document.documentElement.dataset.ready === 'true', null, { timeout: 120000 });
    const loadMs = Date.now() - t0;
    const scriptMs = await page.evaluate(() => window.quarnReport.loadMs);
    const records = await page.evaluate(() => JSON.parse(document.getElementById('quarn-report-data').textContent).task.records);
    const size = statSync(pagePath).size;
    console.log(`report ${path.basename(pagePath)}: ${records} records, ${size} bytes, ` +
                `loaded and drawn in ${loadMs} ms (of which the page's script ${Math.round(scriptMs)} ms)`);

    // The tree has the task's processes.
    const rows = await page.$$eval('#process-tree .proc .name', (els) => els.map((e) => e.textContent));
    if (rows[0] !== 'Whole task') fail('the tree does not start with the whole task: ' + rows[0]);
    for (const image of expect.processes)
      if (!rows.some((r) => r.toLowerCase().startsWith(image.toLowerCase())))
        fail(`the process tree lacks ${image}: ${JSON.stringify(rows)}`);
    if (expect.process_count !== undefined && rows.length - 1 !== expect.process_count)
      fail(`the tree shows ${rows.length - 1} processes, not ${expect.process_count}: ${JSON.stringify(rows)}`);

    // A search finds the file and its readers; opening it lists them.
    await page.fill('#search', expect.search);
    await page.waitForSelector('#search-results .result', { timeout: 30000 });
    const hits = await page.$$eval('#search-results .result', (els) =>
      els.map((e) => ({ path: e.children[0].textContent, readers: e.children[1].textContent })));
    const hit = hits.find((h) => h.path.toLowerCase() === expect.file.toLowerCase());
    if (!hit) fail(`the search for ${expect.search} does not find ${expect.file}: ${JSON.stringify(hits)}`);
    else {
      for (const reader of expect.readers)
        if (!hit.readers.includes(reader)) fail(`${expect.file} is not shown read by ${reader}: ${hit.readers}`);
      const index = hits.indexOf(hit);
      await page.click(`#search-results .result:nth-child(${index + 1})`);
      const touchers = await page.$$eval('#detail tr.toucher td:first-child', (els) => els.map((e) => e.textContent));
      for (const reader of expect.readers)
        if (!touchers.some((t) => t.startsWith(reader))) fail(`the file's details lack ${reader}: ${JSON.stringify(touchers)}`);
    }

    // A process chosen (the first that made records): its folders, its
    // absent probes, its outputs; its first folder opened.
    const counts = await page.$$eval('#process-tree .proc .counts', (els) => els.map((e) => e.textContent));
    const busy = counts.findIndex((c, i) => i > 0 && !c.startsWith('0 read · 0 written · 0 probed'));
    if (busy < 0) fail('no process of the tree made a record: ' + JSON.stringify(counts));
    else {
      await page.click(`#process-tree .proc >> nth=${busy}`);
      for (const tab of ['absent', 'outputs', 'folders']) await page.click(`#tabs button[data-tab="${tab}"]`);
      const folder = await page.$('#view .node');
      if (!folder) fail('the chosen process shows no folders');
      else await folder.click();
    }

    const t = await page.evaluate(() => window.quarnReport.timings);
    console.log(`  a search answered in ${Math.round(t.searchMs)} ms, a process chosen and drawn in ${Math.round(t.selectMs)} ms`);

    // Nothing of the data ran or was fetched.
    const scripts = await page.evaluate(() => document.scripts.length);
    const images = await page.evaluate(() => document.images.length);
    if (scripts !== 2 || images !== 0) fail(`the page holds ${scripts} scripts and ${images} images: markup got in`);
    if (dialogs.length) fail('a dialog opened: ' + dialogs.join('; '));
    if (requests.length) fail('the page requested ' + requests.join(', '));
    if (errors.length) fail('console errors: ' + errors.join('\n'));
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
