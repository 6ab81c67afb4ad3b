// browser.mjs: what the page's tests and its screenshot share: a static
// server of the built page on 127.0.0.1 that logs every request it is
// sent, and headless Chromium through puppeteer-core with downloads kept
// in a folder and every console error, page error and request recorded.
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import puppeteer from "puppeteer-core";

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".wasm": "application/wasm",
  ".png": "image/png",
};

// Serves the files of `folder` on a free port of 127.0.0.1; `requests`
// lists every path asked for, in order.
export async function serveFolder(folder) {
  const requests = [];
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
    requests.push(path);
    const file = join(folder, normalize(path === "/" ? "/index.html" : path));
    if (!file.startsWith(folder) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": CONTENT_TYPES[extname(file)] || "application/octet-stream" });
    response.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Headless Chromium with a profile of its own (no sandbox only for root,
// who cannot have one).
export async function launchBrowser(executablePath) {
  const profile = mkdtempSync(join(tmpdir(), "quarrin-chromium-"));
  const args = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({ executablePath, headless: true, args, userDataDir: profile });
  return {
    browser,
    close: async () => {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A new page on `url` whose downloads go to a fresh folder, with its
// console errors, page errors, failed requests and every request kept.
export async function openPage(browser, url, viewport = { width: 1100, height: 900 }) {
  const page = await browser.newPage();
  await page.setViewport(viewport);
  const downloads = mkdtempSync(join(tmpdir(), "quarrin-downloads-"));
  const session = await page.createCDPSession();
  await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads, eventsEnabled: true });
  const seen = { errors: [], requests: [] };
  page.on("console", (message) => {
    if (message.type() === "error") seen.errors.push(`console: ${message.text()}`);
  });
  page.on("pageerror", (error) => seen.errors.push(`page: ${error.message}`));
  page.on("requestfailed", (request) => seen.errors.push(`request failed: ${request.url()}`));
  page.on("request", (request) => seen.requests.push(request.url()));
  await page.goto(url, { waitUntil: "load" });
  await page.evaluate(() => window.quarrinReady);
  return { page, downloads, seen };
}
