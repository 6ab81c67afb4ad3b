// screenshot.mjs: the picture of the page that the README shows, taken in
// headless Chromium with an archive that Quarrin makes of the examples.
//   node web/tests/screenshot.mjs BUILD_DIR OUTPUT.png
// (BUILD_DIR holds the built tools and web/; the output is docs/web-page.png).
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { launchBrowser, openPage, serveFolder } from "./browser.mjs";

const [build, output] = process.argv.slice(2).map((path) => resolve(path));
const examples = new URL("../../examples/", import.meta.url).pathname;
const folder = mkdtempSync(join(tmpdir(), "quarrin-screenshot-"));
mkdirSync(join(folder, "in"));
for (const name of ["hello.txt", "poem.txt"]) copyFileSync(join(examples, name), join(folder, "in", name));
copyFileSync(join(examples, "library", "quarrin_example.c"), join(folder, "in", "example.c"));
const made = spawnSync(join(build, "Quarrin"), ["in/*", "examples.qar", "-100"], { cwd: folder });
if (made.status !== 0) throw new Error(`Quarrin failed: ${made.stdout}`);

const server = await serveFolder(join(build, "web"));
const chromium = await launchBrowser(process.env.QUARRIN_CHROMIUM || "/usr/bin/chromium");
try {
  const { page } = await openPage(chromium.browser, server.url, { width: 900, height: 900 });
  await (await page.$("#archive-input")).uploadFile(join(folder, "examples.qar"));
  await page.waitForSelector('button[aria-label="Preview poem.txt"]');
  await page.click('button[aria-label="Preview poem.txt"]');
  await page.waitForSelector("#preview:not([hidden])");
  await page.evaluate(() => document.activeElement.blur());
  await page.mouse.move(0, 0);
  await page.screenshot({ path: output, fullPage: true });
} finally {
  await chromium.close();
  await server.close();
  rmSync(folder, { recursive: true, force: true });
}
