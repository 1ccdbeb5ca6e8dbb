import type { PreparedPhoto } from "./types";

export const MAX_PHOTO_SIDE = 2048;
export const JPEG_QUALITY = 0.82;
export const MAX_PHOTOS = 10;
/** Above this a picture is refused from its header alone: decoding it could exhaust a phone's memory. */
export const MAX_SOURCE_PIXELS = 100_000_000;

export const PHOTO_UNREADABLE = "This photo couldn’t be opened. Try another photo.";
export const PHOTO_TOO_LARGE = "This photo is too large. Pick one under 100 megapixels.";

/** A refusal of one picked photo, with a text meant for the person who picked it. */
export class PhotoError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "PhotoError";
  }
}

/** The size a picture is sent at: the longer side brought down to `max`, the aspect kept; smaller ones as they are. */
export function fitWithin(width: number, height: number, max: number = MAX_PHOTO_SIDE): { width: number; height: number } {
  if (width <= max && height <= max) return { width, height };
  if (width >= height) return { width: max, height: Math.max(1, Math.round((height * max) / width)) };
  return { width: Math.max(1, Math.round((width * max) / height)), height: max };
}

/** The current photos with newly picked ones after them, cut to the first ten. */
export function appendPhotos<T>(current: readonly T[], picked: readonly T[], max: number = MAX_PHOTOS): T[] {
  return [...current, ...picked].slice(0, max);
}

const u16be = (b: Uint8Array, i: number) => (b[i]! << 8) | b[i + 1]!;
const u32be = (b: Uint8Array, i: number) => ((b[i]! << 24) >>> 0) + (b[i + 1]! << 16) + (b[i + 2]! << 8) + b[i + 3]!;

/**
 * The pixel size a JPEG or PNG declares in its header, read without decoding; null for
 * another format or a header cut short (decoding then decides).
 */
export function declaredSize(bytes: Uint8Array): { width: number; height: number } | null {
  if (bytes.length >= 24 && bytes[0] === 0x89 && bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47) {
    return { width: u32be(bytes, 16), height: u32be(bytes, 20) };
  }
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let i = 2;
  while (i + 9 < bytes.length) {
    if (bytes[i] !== 0xff) return null;
    const marker = bytes[i + 1]!;
    if (marker === 0xff) {
      i += 1;
      continue;
    }
    // start-of-frame markers carry the size; C4 (huffman tables) and C8/CC sit in that range but do not
    const frame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (frame) return { width: u16be(bytes, i + 7), height: u16be(bytes, i + 5) };
    if (marker === 0xd9 || marker === 0xda) return null;
    i += 2 + u16be(bytes, i + 2);
  }
  return null;
}

async function decode(file: Blob): Promise<ImageBitmap> {
  try {
    // the picture is turned upright here, since the orientation tag goes with the rest of its metadata
    return await createImageBitmap(file, { imageOrientation: "from-image" });
  } catch {
    throw new PhotoError(PHOTO_UNREADABLE);
  }
}

async function encode(bitmap: ImageBitmap, width: number, height: number): Promise<Blob> {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  if (!context) throw new PhotoError(PHOTO_UNREADABLE);
  context.imageSmoothingQuality = "high";
  context.drawImage(bitmap, 0, 0, width, height);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/jpeg", JPEG_QUALITY));
  if (!blob) throw new PhotoError(PHOTO_UNREADABLE);
  return blob;
}

/**
 * Prepares a picked picture for sending: drawn afresh at most 2048 px on its longer side and
 * encoded as a JPEG. Only pixels go through the canvas, so nothing of the original file —
 * location, camera, comments — reaches the new one.
 */
export async function prepareImage(file: Blob): Promise<PreparedPhoto> {
  const head = new Uint8Array(await file.slice(0, 256 * 1024).arrayBuffer());
  const declared = declaredSize(head);
  if (declared && declared.width * declared.height > MAX_SOURCE_PIXELS) throw new PhotoError(PHOTO_TOO_LARGE);
  const bitmap = await decode(file);
  try {
    if (bitmap.width * bitmap.height > MAX_SOURCE_PIXELS) throw new PhotoError(PHOTO_TOO_LARGE);
    const size = fitWithin(bitmap.width, bitmap.height);
    const blob = await encode(bitmap, size.width, size.height);
    return { blob, uri: URL.createObjectURL(blob), ...size };
  } finally {
    bitmap.close();
  }
}
