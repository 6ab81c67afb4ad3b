import { serveFolder, launchBrowser, openPage } from "./browser.mjs";
const server = await serveFolder("/work/wt-web/build/web");
const { browser, close } = await launchBrowser("/usr/bin/chromium");
const p = await openPage(browser, server.url);
await (await p.page.$("#archive-input")).uploadFile("/tmp/q20k/many.qar");
await p.page.waitForFunction(() => /sound/.test(document.querySelector("#archive-summary").textContent));
console.log(await p.page.evaluate(async () => {
  const buttons = [...document.querySelectorAll("button, input, select")];
  let t = performance.now();
  buttons.forEach((b) => (b.disabled = true));
  const d = performance.now() - t;
  t = performance.now();
  document.body.offsetHeight;
  const l = performance.now() - t;
  t = performance.now();
  buttons.forEach((b) => (b.disabled = false));
  document.body.offsetHeight;
  const e = performance.now() - t;
  t = performance.now();
  for (let i = 0; i < 20; ++i) { document.querySelector("#progress-bar").value = i / 20; document.body.offsetHeight; }
  const pr = performance.now() - t;
  t = performance.now();
  document.querySelector("#progress").hidden = false; document.body.offsetHeight;
  document.querySelector("#progress").hidden = true; document.body.offsetHeight;
  const sh = performance.now() - t;
  return { n: buttons.length, d, l, e, pr, sh };
}));
await close(); await server.close();
