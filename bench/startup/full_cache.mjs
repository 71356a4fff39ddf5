// Fills the page's local cache to its bounds (50 rooms x 200 messages) for the warm starts, in
// whichever record format the program that wrote the cache uses (read from its own meta entry),
// so that a build before and after a format change are both measured on a full cache.
// `fullCacheExpression` is an expression for the page: a promise of 1 once written, or of an
// error text.
import { cachedMessageSource } from '../common/cachedMessage.mjs';

export const FULL_ROOMS = 50;
export const FULL_MESSAGES = 200;

export const fullCacheExpression = `(async () => {
  const ROOMS = ${FULL_ROOMS}, MESSAGES = ${FULL_MESSAGES};
  const open = () => new Promise((res, rej) => { const r = indexedDB.open('lumora-cache'); r.onsuccess = () => res(r.result); r.onerror = () => rej(r.error); });
  const get = (db, key) => new Promise((res, rej) => { const r = db.transaction('entries', 'readonly').objectStore('entries').get(key); r.onsuccess = () => res(r.result); r.onerror = () => rej(r.error); });
  const db = await open();
  const meta = await get(db, 'meta');
  const list = await get(db, 'rooms');
  if (!meta || !list) { db.close(); return 'no cache written by the sign-in run'; }
  const keys = list.rows.map((row) => row.roomId);
  for (let i = 0; keys.length < ROOMS; i++) keys.push('group:fill-' + i);
  ${cachedMessageSource}
  const messages = (room) => Array.from({ length: MESSAGES }, (_, s) => message(room, 1000000 + s));
  const tx = db.transaction('entries', 'readwrite');
  const store = tx.objectStore('entries');
  const opened = {};
  keys.forEach((key, i) => {
    opened[key] = Date.now() - i;
    store.put(meta.format === 1 ? { openedAt: Date.now() - i, messages: messages(key) } : { messages: messages(key) }, 'room:' + key);
  });
  if (meta.format !== 1) store.put(opened, 'opened');
  await new Promise((res, rej) => { tx.oncomplete = res; tx.onerror = () => rej(tx.error); });
  db.close();
  return 1;
})()`;
