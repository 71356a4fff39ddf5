import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { ApiError } from '../../services/ApiError';
import type { MediaRef, MessageDraft, SendMessageAnswer } from '../../services/wire';
import { Composer } from '../composer/Composer';
import type { ComposerApi } from '../composer/sendPipeline';
import { message } from '../testMessages';
import { TOO_MANY_TEXT, WRONG_TYPE_TEXT } from './intake';
import { AttachmentError, type PreparedImage } from './prepareImage';
import { UPLOAD_CANCELLED_TEXT, type UploadImage, type UploadProgress } from './uploadImages';
import { createImageAttachments, UPLOAD_CANCEL_TEXT } from './useImageAttachments';

const png = (name: string) => new File([name], name, { type: 'image/png' });

/** Preparation keeps the file's text as the "JPEG", so uploads can be told apart. */
const prepare = async (file: Blob): Promise<PreparedImage> => ({
  bytes: new Blob([await file.text()], { type: 'image/jpeg' }),
  width: 10,
  height: 20,
  step: 1,
});

let created: string[];
let revoked: string[];
let uploads: string[][];
let uploadFailures: unknown[];
let api: { sendChatMessage: ReturnType<typeof vi.fn<(token: string, draft: MessageDraft) => Promise<SendMessageAnswer>>> };

async function upload(_token: string, images: readonly UploadImage[]): Promise<MediaRef[]> {
  const names = await Promise.all(images.map((image) => image.bytes.text()));
  uploads.push(names);
  const failure = uploadFailures.shift();
  if (failure) throw failure;
  return names.map((name) => ({ path: `chat/me/${name}.jpg`, width: 10, height: 20, blur: '' }));
}

// Browsers have these handler slots; without them Preact would listen for "DragOver" and "Drop".
const DRAG_SLOTS = ['ondragover', 'ondrop'].filter((slot) => !(slot in HTMLElement.prototype));
beforeAll(() => {
  for (const slot of DRAG_SLOTS) Object.defineProperty(HTMLElement.prototype, slot, { value: null, writable: true, configurable: true });
});
afterAll(() => {
  for (const slot of DRAG_SLOTS) Reflect.deleteProperty(HTMLElement.prototype, slot);
});

beforeEach(() => {
  created = [];
  revoked = [];
  uploads = [];
  uploadFailures = [];
  let n = 0;
  vi.spyOn(URL, 'createObjectURL').mockImplementation(() => {
    const url = `blob:preview-${++n}`;
    created.push(url);
    return url;
  });
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => {
    revoked.push(url);
  });
  api = { sendChatMessage: vi.fn() };
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function mount() {
  return mountWith(createImageAttachments({ prepare, upload }));
}

function mountWith(useAttachments: ReturnType<typeof createImageAttachments>) {
  const onSent = vi.fn();
  const view = render(
    <Composer
      roomId="group:1"
      token="tok"
      profile={{ user_id: 'me', nickname: '나', avatar_url: null }}
      replyTarget={null}
      onSent={onSent}
      onClearReply={() => undefined}
      useAttachments={useAttachments}
      api={{ ...api, getChatMentionSuggestions: vi.fn() } as ComposerApi}
    />,
  );
  const input = view.getByLabelText('사진 첨부') as HTMLInputElement;
  const field = view.getByLabelText('메시지 입력') as HTMLTextAreaElement;
  const attach = view.getByRole('button', { name: '사진 첨부 열기' }) as HTMLButtonElement;
  return { ...view, input, field, attach, onSent };
}

async function choose(input: HTMLInputElement, files: File[]) {
  Object.defineProperty(input, 'files', { configurable: true, value: files });
  await act(async () => {
    fireEvent.change(input);
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

const previewNames = (view: ReturnType<typeof mount>) =>
  view.queryAllByRole('img').map((img) => [img.getAttribute('alt'), img.getAttribute('src')]);

const send = async (view: ReturnType<typeof mount>) => {
  await act(async () => {
    fireEvent.keyDown(view.field, { key: 'Enter' });
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
};

describe('composer attachments', () => {
  it('shows chosen images as numbered previews and releases one when it is removed', async () => {
    const view = mount();
    expect(view.input.accept).toBe('image/jpeg,image/png,image/webp');
    expect(view.input.multiple).toBe(true);
    await choose(view.input, [png('a'), png('b'), png('c')]);
    expect(previewNames(view)).toEqual([
      ['첨부 미리보기 1', 'blob:preview-1'],
      ['첨부 미리보기 2', 'blob:preview-2'],
      ['첨부 미리보기 3', 'blob:preview-3'],
    ]);
    expect(view.input.value).toBe('');

    fireEvent.click(view.getAllByRole('button', { name: '첨부 삭제' })[1]!);
    expect(previewNames(view)).toEqual([
      ['첨부 미리보기 1', 'blob:preview-1'],
      ['첨부 미리보기 2', 'blob:preview-3'],
    ]);
    expect(revoked).toEqual(['blob:preview-2']);

    view.unmount();
    expect(revoked.sort()).toEqual(['blob:preview-1', 'blob:preview-2', 'blob:preview-3']);
  });

  it('stops at five: the extra image is refused, the attach button is disabled', async () => {
    const view = mount();
    await choose(view.input, [png('a'), png('b'), png('c')]);
    await choose(view.input, [png('d'), png('e'), png('f')]);
    expect(previewNames(view)).toHaveLength(5);
    expect(view.getByRole('alert').textContent).toBe(TOO_MANY_TEXT);
    expect(view.attach.disabled).toBe(true);
    // Only the kept ones ever got a preview.
    expect(created).toHaveLength(5);
  });

  it('shows a refused type as the hint and takes the rest', async () => {
    const view = mount();
    await choose(view.input, [new File(['g'], 'g.gif', { type: 'image/gif' }), png('a')]);
    expect(view.getByRole('alert').textContent).toBe(WRONG_TYPE_TEXT);
    expect(view.queryByRole('button', { name: '재시도' })).toBeNull();
    expect(previewNames(view)).toHaveLength(1);
  });

  it('reuses completed uploads on a retry after the send call fails, and drops what was sent', async () => {
    const view = mount();
    await choose(view.input, [png('a'), png('b')]);
    api.sendChatMessage.mockRejectedValueOnce(new ApiError('서버 오류', { status: 500 }));
    await send(view);
    expect(view.getByRole('button', { name: '재시도' })).toBeTruthy();
    expect(previewNames(view)).toHaveLength(2);

    api.sendChatMessage.mockResolvedValueOnce(message(9));
    fireEvent.click(view.getByRole('button', { name: '재시도' }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));

    expect(uploads).toEqual([['a', 'b']]);
    const drafts = api.sendChatMessage.mock.calls.map(([, draft]) => draft);
    expect(drafts[1]!.media).toEqual(drafts[0]!.media);
    expect(drafts[1]!.media!.map((m) => m.path)).toEqual(['chat/me/a.jpg', 'chat/me/b.jpg']);
    expect(drafts[1]!.content).toBe('');
    expect(previewNames(view)).toEqual([]);
    expect(revoked.sort()).toEqual(['blob:preview-1', 'blob:preview-2']);
  });

  it('uploads a failed batch again in full, but not the images of an earlier complete batch', async () => {
    const view = mount();
    await choose(view.input, [png('a')]);
    api.sendChatMessage.mockRejectedValueOnce(new ApiError('서버 오류', { status: 500 }));
    await send(view);
    await choose(view.input, [png('b'), png('c')]);
    uploadFailures.push(new AttachmentError('사진 업로드 실패(503)'));
    await send(view);
    expect(view.getByRole('alert').textContent).toBe('사진 업로드 실패(503)');
    expect(previewNames(view)).toHaveLength(3);

    api.sendChatMessage.mockResolvedValueOnce(message(9));
    await send(view);
    expect(uploads).toEqual([['a'], ['b', 'c'], ['b', 'c']]);
    expect(api.sendChatMessage.mock.calls.at(-1)![1].media!.map((m) => m.path)).toEqual([
      'chat/me/a.jpg',
      'chat/me/b.jpg',
      'chat/me/c.jpg',
    ]);
  });

  it('keeps an image added while the message was on its way', async () => {
    const view = mount();
    await choose(view.input, [png('a')]);
    let accept!: (answer: SendMessageAnswer) => void;
    api.sendChatMessage.mockReturnValueOnce(new Promise((resolve) => (accept = resolve)));
    await send(view);
    expect(view.attach.disabled).toBe(true);
    await choose(view.input, [png('b')]);
    await act(async () => {
      accept(message(9));
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(previewNames(view)).toEqual([['첨부 미리보기 1', 'blob:preview-2']]);
    expect(revoked).toEqual(['blob:preview-1']);
    expect(view.attach.disabled).toBe(false);
  });

  /** Sends what is attached and leaves the send call waiting; `answer` ends it. */
  async function sendHeld(view: ReturnType<typeof mount>) {
    let answer!: (result: Promise<SendMessageAnswer>) => void;
    api.sendChatMessage.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    await send(view);
    return async (result: Promise<SendMessageAnswer>) => {
      await act(async () => {
        answer(result);
        await new Promise((resolve) => setTimeout(resolve, 0));
      });
    };
  }

  it.each([
    ['a GIF', [new File(['g'], 'g.gif', { type: 'image/gif' })], 1, WRONG_TYPE_TEXT],
    ['a sixth picture', [png('f')], 5, TOO_MANY_TEXT],
  ])('a refusal of %s during a send shows once the send succeeds, without a retry', async (_name, late, attached, text) => {
    const view = mount();
    await choose(view.input, ['a', 'b', 'c', 'd', 'e'].slice(0, attached).map(png));
    const finish = await sendHeld(view);
    if (attached < 5) await choose(view.input, late);
    else {
      const pasted = new DataTransfer();
      for (const file of late) pasted.items.add(file);
      const paste = new Event('paste', { bubbles: true, cancelable: true });
      Object.defineProperty(paste, 'clipboardData', { value: pasted });
      await act(async () => {
        view.field.dispatchEvent(paste);
        await new Promise((resolve) => setTimeout(resolve, 0));
      });
    }
    expect(view.queryByRole('alert')).toBeNull();
    await finish(Promise.resolve(message(9)));
    expect(view.onSent).toHaveBeenCalledTimes(1);
    expect(view.getByRole('alert').textContent).toBe(text);
    expect(view.queryByRole('button', { name: '재시도' })).toBeNull();
    expect(previewNames(view)).toEqual([]);
    // The next edit clears it, as for any refusal.
    fireEvent.input(view.field, { target: { value: '다음' } });
    expect(view.queryByRole('alert')).toBeNull();
  });

  it('a failed send keeps its own failure and retry over a refusal that came meanwhile', async () => {
    const view = mount();
    await choose(view.input, [png('a')]);
    const finish = await sendHeld(view);
    await choose(view.input, [new File(['g'], 'g.gif', { type: 'image/gif' })]);
    await finish(Promise.reject(new ApiError('서버 오류', { status: 500 })));
    expect(view.getByRole('button', { name: '재시도' })).toBeTruthy();
    expect(view.getByRole('alert').textContent).not.toBe(WRONG_TYPE_TEXT);
  });

  it('pictures in a running send cannot be removed until it is over; one added meanwhile can', async () => {
    const view = mount();
    await choose(view.input, [png('a'), png('b')]);
    const finish = await sendHeld(view);
    await choose(view.input, [png('c')]);
    const removers = () => view.getAllByRole('button', { name: '첨부 삭제' }) as HTMLButtonElement[];
    expect(removers().map((b) => b.disabled)).toEqual([true, true, false]);
    fireEvent.click(removers()[0]!);
    expect(previewNames(view)).toHaveLength(3);
    fireEvent.click(removers()[2]!);
    expect(previewNames(view)).toHaveLength(2);
    await finish(Promise.reject(new ApiError('서버 오류', { status: 500 })));
    // Failed: the member may take one out before retrying, and the retry goes without it.
    expect(removers().map((b) => b.disabled)).toEqual([false, false]);
    fireEvent.click(removers()[0]!);
    api.sendChatMessage.mockResolvedValueOnce(message(9));
    fireEvent.click(view.getByRole('button', { name: '재시도' }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    const drafts = api.sendChatMessage.mock.calls.map(([, draft]) => draft.media!.map((m) => m.path));
    expect(drafts).toEqual([['chat/me/a.jpg', 'chat/me/b.jpg'], ['chat/me/b.jpg']]);
  });

  it('shows each picture on its way and arrived, and cancelling keeps everything for another try', async () => {
    let progress!: UploadProgress;
    let release!: () => void;
    const held = createImageAttachments({
      prepare,
      upload: (_token, images, given) => {
        progress = given;
        return new Promise<MediaRef[]>((resolve, reject) => {
          release = () => resolve(images.map((_, i) => ({ path: `chat/me/${i}.jpg`, width: 10, height: 20, blur: '' })));
          given.signal?.addEventListener('abort', () => reject(new AttachmentError(UPLOAD_CANCELLED_TEXT)));
        });
      },
    });
    const view = mountWith(held);
    await choose(view.input, [png('a'), png('b')]);
    fireEvent.input(view.field, { target: { value: '사진 두 장' } });
    await send(view);
    const marks = () => [...view.container.querySelectorAll('.composer__progress')].map((m) => m.getAttribute('aria-label'));
    expect(marks()).toEqual(['사진 1 보내는 중', '사진 2 보내는 중']);
    act(() => progress.onImageDone!(1));
    expect(marks()).toEqual(['사진 1 보내는 중', '사진 2 보냄']);

    await act(async () => {
      fireEvent.click(view.getByRole('button', { name: UPLOAD_CANCEL_TEXT }));
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(marks()).toEqual([]);
    expect(view.queryByRole('button', { name: UPLOAD_CANCEL_TEXT })).toBeNull();
    expect(view.getByRole('alert').textContent).toBe(UPLOAD_CANCELLED_TEXT);
    expect(previewNames(view)).toHaveLength(2);
    expect(view.field.value).toBe('사진 두 장');
    expect(api.sendChatMessage).not.toHaveBeenCalled();

    // Another try goes through.
    api.sendChatMessage.mockResolvedValueOnce(message(9));
    fireEvent.click(view.getByRole('button', { name: '재시도' }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    act(() => release());
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(view.onSent).toHaveBeenCalledTimes(1);
  });

  it('takes pasted and dropped files, and leaves a text paste alone', async () => {
    const view = mount();
    const withFiles = new DataTransfer();
    withFiles.items.add(png('p'));
    const paste = new Event('paste', { bubbles: true, cancelable: true });
    Object.defineProperty(paste, 'clipboardData', { value: withFiles });
    await act(async () => {
      view.field.dispatchEvent(paste);
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(paste.defaultPrevented).toBe(true);

    const textOnly = new DataTransfer();
    textOnly.setData('text/plain', 'hello');
    const textPaste = new Event('paste', { bubbles: true, cancelable: true });
    Object.defineProperty(textPaste, 'clipboardData', { value: textOnly });
    view.field.dispatchEvent(textPaste);
    expect(textPaste.defaultPrevented).toBe(false);

    const composer = view.container.querySelector('.composer')!;
    const dropped = new DataTransfer();
    dropped.items.add(png('d'));
    const over = new Event('dragover', { bubbles: true, cancelable: true });
    Object.defineProperty(over, 'dataTransfer', { value: dropped });
    composer.dispatchEvent(over);
    expect(over.defaultPrevented).toBe(true);
    const drop = new Event('drop', { bubbles: true, cancelable: true });
    Object.defineProperty(drop, 'dataTransfer', { value: dropped });
    await act(async () => {
      composer.dispatchEvent(drop);
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(drop.defaultPrevented).toBe(true);
    expect(previewNames(view)).toHaveLength(2);
  });
});
