// What every browser suite that signs people in needs: the links the server e-mailed
// (read from its outbox folder) and authenticator codes.
import { createHmac } from "node:crypto";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { TestServer } from "./server";

function mimeTexts(eml: string): string[] {
  const texts = [eml];
  for (const m of eml.matchAll(/Content-Transfer-Encoding: base64\r?\n\r?\n([A-Za-z0-9+/=\r\n]+)/g)) texts.push(Buffer.from(m[1]!.replace(/\s/g, ""), "base64").toString("utf8"));
  return texts;
}

/**
 * The newest link of the e-mails sent to `to`, read from the outbox folder: by default the
 * confirmation link; `path` names another one by the start of its path ("/join?code=").
 */
export function lastLinkTo(server: Pick<TestServer, "dataDir">, to: string, path = "/confirm?next="): string {
  const pattern = new RegExp(`https?://[^\\s"<>]+${path.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&")}[^\\s"<>]+`);
  const outbox = join(server.dataDir, "outbox");
  const links: string[] = [];
  for (const name of existsSync(outbox) ? readdirSync(outbox).filter((n) => n.endsWith(".eml")).sort() : []) {
    const eml = readFileSync(join(outbox, name), "utf8");
    if (!new RegExp(`^To: .*${to.replace(/[.+]/g, "\\$&")}`, "mi").test(eml)) continue;
    for (const text of mimeTexts(eml)) {
      const link = pattern.exec(text)?.[0];
      if (link) {
        links.push(link.replaceAll("&amp;", "&"));
        break;
      }
    }
  }
  const link = links.at(-1);
  if (!link) throw new Error(`no e-mail link to ${to} in ${outbox}`);
  return link;
}

const BASE32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

/** RFC 6238 code (SHA-1, 6 digits, 30 s) of a base32 secret for the given step. */
export function totp(secret: string, step: number): string {
  let bits = "";
  for (const ch of secret.replace(/[\s=]/g, "").toUpperCase()) bits += BASE32.indexOf(ch).toString(2).padStart(5, "0");
  const key = Buffer.from(bits.match(/.{8}/g)!.map((b) => parseInt(b, 2)));
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(step));
  const mac = createHmac("sha1", key).update(counter).digest();
  const offset = mac[mac.length - 1]! & 0xf;
  return String((mac.readUInt32BE(offset) & 0x7fffffff) % 1_000_000).padStart(6, "0");
}

export const stepNow = () => Math.floor(Date.now() / 30_000);
