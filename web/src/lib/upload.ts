// Sending a picture to the program: it takes the base64 part of a data URL in
// slices, because one very large web message does not reliably arrive.

import type { CommandName, Commands } from './protocol';

export const UPLOAD_SLICE = 262144;

/** The largest picture the program keeps, and the largest font file (its data URL stays within 32 MB). */
export const MAX_PICTURE_BYTES = 64 * 1024 * 1024;
export const MAX_FONT_FILE_BYTES = 24 * 1024 * 1024;

function megabytes(bytes: number): string {
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/**
 * Why a file is too large to send, judged by its size before it is read (reading a huge file
 * freezes the page); null when it fits.
 */
export function tooLarge(file: { size: number }, max: number, what: string): string | null {
  if (file.size <= max) return null;
  return `Too large: ${what} is ${megabytes(file.size)}, more than the ${megabytes(max)} it may be. Nothing was changed.`;
}

/** The file extension the program stores for a data URL's MIME type. */
export function extOfDataUrl(dataUrl: string): string {
  const head = dataUrl.slice(0, Math.max(0, dataUrl.indexOf(','))).toLowerCase();
  const mime = head.replace(/^data:/, '').split(';')[0];
  switch (mime) {
    case 'image/gif':
      return 'gif';
    case 'image/jpeg':
    case 'image/jpg':
      return 'jpg';
    case 'image/webp':
      return 'webp';
    case 'image/bmp':
      return 'bmp';
    default:
      return 'png';
  }
}

export type Message = { [K in CommandName]: { action: K; fields: Commands[K] } }[CommandName];

/** The commands that upload one picture: begin, the slices in order, end. */
export function uploadMessages(dataUrl: string, opacity: number): Message[] {
  const comma = dataUrl.indexOf(',');
  const body = comma >= 0 ? dataUrl.slice(comma + 1) : dataUrl;
  const out: Message[] = [
    { action: 'bgUploadBegin', fields: { ext: extOfDataUrl(dataUrl), opacity: String(opacity) } },
  ];
  for (let at = 0; at < body.length; at += UPLOAD_SLICE) {
    out.push({ action: 'bgUploadChunk', fields: { data: body.slice(at, at + UPLOAD_SLICE) } });
  }
  out.push({ action: 'bgUploadEnd', fields: {} });
  return out;
}

/** A file as a data URL. */
export function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ''));
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    reader.readAsDataURL(file);
  });
}
