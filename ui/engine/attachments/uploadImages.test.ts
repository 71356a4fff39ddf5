import { afterEach, describe, expect, it, vi } from 'vitest';
import { setApiFetchTransport } from '../../services/apiFetch';
import { ApiError } from '../../services/ApiError';
import type { UploadUrls } from '../../services/wire';
import { SLOT_MISMATCH_TEXT, TOO_MANY_TO_SEND_TEXT, UPLOAD_CANCELLED_TEXT, uploadImages, type UploadTransport } from './uploadImages';

const image = (n: number) => ({ bytes: new Blob([`jpeg${n}`], { type: 'image/jpeg' }), width: 100 + n, height: 50 + n });
const slots = (count: number): UploadUrls => ({
  uploads: Array.from({ length: count }, (_, i) => ({ signedUrl: `http://store/put/${i}?sig=s${i}`, path: `chat/me/${i}.jpg` })),
});

function transport(answer: UploadUrls | Promise<UploadUrls>, statuses: number[] = []) {
  const puts: { url: string; init: RequestInit }[] = [];
  const t: UploadTransport = {
    getUploadUrls: vi.fn(() => Promise.resolve(answer)),
    fetch: vi.fn((url: string, init: RequestInit) => {
      const status = statuses[puts.length] ?? 200;
      puts.push({ url, init });
      return Promise.resolve(new Response(null, { status }));
    }),
  };
  return { t, puts };
}

describe('uploadImages', () => {
  afterEach(() => setApiFetchTransport(null));

  it('asks nothing for no images and refuses more than five', async () => {
    const { t } = transport(slots(6));
    await expect(uploadImages('tok', [], t)).resolves.toEqual([]);
    await expect(uploadImages('tok', [1, 2, 3, 4, 5, 6].map(image), t)).rejects.toThrow(TOO_MANY_TO_SEND_TEXT);
    expect(t.getUploadUrls).not.toHaveBeenCalled();
  });

  it.each([
    ['fewer', 1],
    ['more', 3],
  ])('fails before any upload when the service hands out %s slots than images', async (_, count) => {
    const { t, puts } = transport(slots(count));
    await expect(uploadImages('tok', [image(1), image(2)], t)).rejects.toThrow(SLOT_MISMATCH_TEXT);
    expect(puts).toEqual([]);
  });

  it('hands on the slot request refusal as it came', async () => {
    const refusal = new ApiError('참여할 수 없는 채팅방이에요.', { status: 403, code: 'not_room_member' });
    const t: UploadTransport = { getUploadUrls: () => Promise.reject(refusal), fetch: vi.fn() };
    await expect(uploadImages('tok', [image(1)], t)).rejects.toBe(refusal);
    expect(t.fetch).not.toHaveBeenCalled();
  });

  it.each([
    [[500, 200], '사진 업로드 실패(500)'],
    [[204, 403], '사진 업로드 실패(403)'],
    [[302, 200], '사진 업로드 실패(302)'],
  ])('fails the whole batch on any answer outside 2xx (%j)', async (statuses, text) => {
    const { t, puts } = transport(slots(2), statuses);
    await expect(uploadImages('tok', [image(1), image(2)], t)).rejects.toThrow(text);
    expect(puts).toHaveLength(2);
  });

  it('puts every image at once, each to its slot, through the API path, with only the content type', async () => {
    const requests: { method: string; url: string; headers: [string, string][]; body: string }[] = [];
    const releases: (() => void)[] = [];
    setApiFetchTransport(async (input, init) => {
      const request = new Request(input, init);
      requests.push({
        method: request.method,
        url: request.url,
        headers: [...new Headers(init?.headers).entries()].map(([name, value]) => [name.toLowerCase(), value]),
        body: await request.text(),
      });
      if (request.url.endsWith('/media/upload-url')) return Response.json(slots(3));
      // Answers wait until every upload has started: they run side by side.
      await new Promise<void>((resolve) => releases.push(resolve));
      return new Response(null, { status: 201 });
    });
    const done = uploadImages('tok', [image(1), image(2), image(3)]);
    await vi.waitFor(() => expect(releases).toHaveLength(3));
    releases.forEach((release) => release());

    expect(await done).toEqual([
      { path: 'chat/me/0.jpg', width: 101, height: 51, blur: '' },
      { path: 'chat/me/1.jpg', width: 102, height: 52, blur: '' },
      { path: 'chat/me/2.jpg', width: 103, height: 53, blur: '' },
    ]);
    expect(JSON.parse(requests[0]!.body)).toEqual({ count: 3, mime: 'image/jpeg' });
    expect(requests.slice(1)).toEqual(
      [1, 2, 3].map((n) => ({
        method: 'PUT',
        url: `http://store/put/${n - 1}?sig=s${n - 1}`,
        headers: [['content-type', 'image/jpeg']],
        body: `jpeg${n}`,
      })),
    );
  });

  it('tells of each image as it arrives, and a cancel stops the uploads still running', async () => {
    const aborted: number[] = [];
    const finish: (() => void)[] = [];
    const t: UploadTransport = {
      getUploadUrls: vi.fn(() => Promise.resolve(slots(2))),
      fetch: vi.fn(
        (url: string, init: RequestInit) =>
          new Promise<Response>((resolve, reject) => {
            const index = Number(url.match(/put\/(\d)/)![1]);
            finish[index] = () => resolve(new Response(null, { status: 200 }));
            init.signal?.addEventListener('abort', () => {
              aborted.push(index);
              reject(new Error('Request cancelled'));
            });
          }),
      ),
    };
    const controller = new AbortController();
    const arrived: number[] = [];
    const done = uploadImages('tok', [image(1), image(2)], t, { signal: controller.signal, onImageDone: (i) => arrived.push(i) });
    await vi.waitFor(() => expect(finish).toHaveLength(2));
    finish[1]!();
    await vi.waitFor(() => expect(arrived).toEqual([1]));
    controller.abort();
    await expect(done).rejects.toThrow(UPLOAD_CANCELLED_TEXT);
    expect(aborted).toEqual([0, 1]);
    expect(arrived).toEqual([1]);
  });
});
