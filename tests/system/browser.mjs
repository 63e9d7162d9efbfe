// The browser client in a real browser: headless chromium driven by playwright-core against a
// running server. Usage: node browser.mjs PORT SCREENSHOT_PATH
//
// The server must serve a board on which player 1 starts at (1, 1) beside a 20 and player 2 at
// (1, 10) above a 30, with 8 moves, and the trivial opponent. Exits non-zero on the first failed
// check, printing what was expected.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { dirname } from "node:path";
import { chromium } from "playwright-core";

const [port, screenshot] = process.argv.slice(2);
mkdirSync(dirname(screenshot), { recursive: true });

function browserPath() {
  for (const candidate of ["/usr/bin/chromium", "/usr/bin/chromium-browser"]) {
    if (existsSync(candidate)) return candidate;
  }
  return execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"]).toString().trim();
}

function check(condition, what) {
  if (!condition) throw new Error("check failed: " + what);
}

const args = ["--disable-gpu", "--disable-background-networking", "--disable-component-update",
              "--disable-sync", "--no-first-run"];
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");

const browser = await chromium.launch({ executablePath: browserPath(), args, headless: true });
let page;
try {
  page = await browser.newPage({ viewport: { width: 1000, height: 900 } });
  const alerts = [];
  page.on("dialog", async (dialog) => {
    alerts.push(dialog.message());
    await dialog.dismiss();
  });
  await page.goto(`http://127.0.0.1:${port}/jsklient`);
  check(await page.locator("h1").innerText() === "Klient hry Kelvaro", "the page heading");
  check(!(await page.locator("#hra").isVisible()), "the game panel is hidden before a start");
  check(await page.inputValue("#port") === "8000", "the default port");

  await page.fill("#address", "127.0.0.1");
  await page.fill("#port", String(port));
  await page.click("text=Začít novou hru");
  await page.locator("#hra").waitFor({ state: "visible" });

  const view = page.locator("#plocha");
  // The marks and their colours: every mark character is its own span of the player's colour.
  const marks = () => view.evaluate((element) =>
    Array.from(element.querySelectorAll("span")).map((span) => [span.textContent, getComputedStyle(span).color]));
  const blue = "rgb(0, 0, 255)";
  const red = "rgb(255, 0, 0)";
  const count = (list, text, colour) => list.filter(([t, c]) => t === text && c === colour).length;
  const rows = async () => (await view.innerText()).split("\n");

  let text = await view.innerText();
  check(text.startsWith("8\n□□20"), "the start board with player 1 on its base: " + JSON.stringify(text));
  let shown = await marks();
  check(count(shown, "□", blue) === 2, "player 1 drawn as two blue white squares");
  check(count(shown, "○", red) === 2, "player 2 drawn as two red white circles");

  // An arrow key: player 1 right onto the 20 (carrying: black squares), player 2 down onto the 30.
  await page.keyboard.press("ArrowRight");
  await page.waitForFunction(() => document.querySelector("#plocha").innerText.startsWith("6\n"));
  text = await view.innerText();
  check((await rows())[1].startsWith("++■■"), "player 1 carries beside its base: " + JSON.stringify(text));
  shown = await marks();
  check(count(shown, "■", blue) === 2 && count(shown, "+", blue) === 2, "carrying player 1 and its base in blue");
  check(count(shown, "●", red) === 2 && count(shown, "-", red) === 2, "carrying player 2 and its base in red");
  const lines = await rows();
  check(lines[11] === "2 1 20 0" && lines[12] === "10 2 30 0", "both player lines: " + JSON.stringify(lines));

  // The buttons: back home with the left arrow (scores 20), then down, then up to the end.
  await page.click("button:has-text('←')");
  await page.waitForFunction(() => document.querySelector("#plocha").innerText.startsWith("4\n"));
  check((await rows())[11] === "1 1 0 20", "player 1 scored: " + JSON.stringify(await rows()));
  await page.screenshot({ path: screenshot.replace(/\.png$/, "-board.png"), fullPage: true });
  // Arrow keys play also while the cursor is in a text field, and leave the field alone.
  await page.focus("#port");
  await page.keyboard.press("ArrowDown");
  await page.waitForFunction(() => document.querySelector("#plocha").innerText.startsWith("2\n"));
  check(await page.inputValue("#port") === String(port), "the port field kept its text");
  await page.click("button:has-text('↑')");
  await page.waitForFunction(() => document.querySelector("#plocha").innerText.startsWith("Konec hry"));
  text = await view.innerText();
  check(text.trim() === "Konec hry: 20 30", "the end answer of the finished game: " + JSON.stringify(text));
  check(await page.locator("#hra").isVisible(), "the game panel stays shown");

  // A move of the finished game: the server's error line replaces the view.
  await page.click("button:has-text('→')");
  await page.waitForFunction(() => document.querySelector("#plocha").innerText.startsWith("Chyba"));
  check((await view.innerText()).trim() === "Chyba: Hra s timto identifikacnim cislem uz skoncila.",
        "the error line of a finished game");
  check(alerts.length === 0, "no alert: " + alerts.join(", "));
} finally {
  if (page && screenshot) {
    mkdirSync(dirname(screenshot), { recursive: true });
    await page.screenshot({ path: screenshot, fullPage: true });
  }
  await browser.close();
}
console.log("browser client: all checks passed");
