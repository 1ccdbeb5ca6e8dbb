// Renders the application icon (SVG) to the 1024 px PNG the kit shows and the favicon.
// Usage: node app/scripts/make-icons.mjs packages/ui/src/assets/icon.svg packages/ui/src/assets/icon.png app/public/favicon.ico
import { chromium } from "playwright-core";
import { readFileSync, writeFileSync } from "node:fs";
const svg = readFileSync(process.argv[2], "utf8");
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--headless", "--no-sandbox", "--disable-gpu"] });
const page = await browser.newPage({ viewport: { width: 1024, height: 1024 } });
await page.setContent(`<html><body style="margin:0">${svg}</body></html>`);
writeFileSync(process.argv[3], await page.screenshot({ clip: { x: 0, y: 0, width: 1024, height: 1024 } }));
await page.setViewportSize({ width: 64, height: 64 });
await page.setContent(`<html><body style="margin:0">${svg.replace('width="1024" height="1024"', 'width="64" height="64"')}</body></html>`);
const png = await page.screenshot({ clip: { x: 0, y: 0, width: 64, height: 64 } });
// An ICO file holding one 64×64 PNG image.
const head = Buffer.alloc(22);
head.writeUInt16LE(0, 0); head.writeUInt16LE(1, 2); head.writeUInt16LE(1, 4);
head.writeUInt8(64, 6); head.writeUInt8(64, 7); head.writeUInt8(0, 8); head.writeUInt8(0, 9);
head.writeUInt16LE(1, 10); head.writeUInt16LE(32, 12); head.writeUInt32LE(png.length, 14); head.writeUInt32LE(22, 18);
writeFileSync(process.argv[4], Buffer.concat([head, png]));
await browser.close();
