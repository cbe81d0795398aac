import { describe, expect, it } from 'vitest';
import {
  MAX_FONT_FILE_BYTES,
  MAX_PICTURE_BYTES,
  UPLOAD_SLICE,
  extOfDataUrl,
  tooLarge,
  uploadMessages,
} from '../../src/lib/upload';

describe('picture upload', () => {
  it('takes the extension from the MIME type', () => {
    const cases: [string, string][] = [
      ['data:image/gif;base64,R0lG', 'gif'],
      ['data:image/jpeg;base64,/9j/', 'jpg'],
      ['data:image/jpg;base64,/9j/', 'jpg'],
      ['data:image/webp;base64,UklG', 'webp'],
      ['data:image/bmp;base64,Qk0=', 'bmp'],
      ['data:image/png;base64,iVBO', 'png'],
      ['data:image/svg+xml;base64,PHN2', 'png'],
      ['data:IMAGE/GIF;base64,R0lG', 'gif'],
      ['no comma at all', 'png'],
    ];
    for (const [url, ext] of cases) expect(extOfDataUrl(url), url).toBe(ext);
  });

  it('sends begin, the base64 part in slices of 262144 characters, and end', () => {
    for (const size of [0, 1, UPLOAD_SLICE, UPLOAD_SLICE + 1, 3 * UPLOAD_SLICE - 7]) {
      const body = 'A'.repeat(size - (size % 3)) + 'xyz'.slice(0, size % 3);
      const msgs = uploadMessages(`data:image/webp;base64,${body}`, 0.4);
      expect(msgs[0]).toEqual({ action: 'bgUploadBegin', fields: { ext: 'webp', opacity: '0.4' } });
      expect(msgs[msgs.length - 1]).toEqual({ action: 'bgUploadEnd', fields: {} });
      const chunks = msgs.slice(1, -1).map((m) => {
        expect(m.action).toBe('bgUploadChunk');
        return (m.fields as { data: string }).data;
      });
      expect(chunks.length, String(size)).toBe(Math.ceil(size / UPLOAD_SLICE));
      expect(chunks.every((c) => c.length <= UPLOAD_SLICE && c.length > 0)).toBe(true);
      expect(chunks.join('')).toBe(body);
    }
  });

  it('refuses a file past the limit by its size, before reading it', () => {
    expect(tooLarge({ size: MAX_PICTURE_BYTES }, MAX_PICTURE_BYTES, 'the picture')).toBeNull();
    expect(tooLarge({ size: 225 * 1024 * 1024 }, MAX_PICTURE_BYTES, 'the picture')).toBe(
      'Too large: the picture is 225.0 MB, more than the 64.0 MB it may be. Nothing was changed.',
    );
    expect(tooLarge({ size: MAX_FONT_FILE_BYTES + 1 }, MAX_FONT_FILE_BYTES, 'the font')).toMatch(
      /^Too large: the font is 24\.0 MB/,
    );
  });
});
