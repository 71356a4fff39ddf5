/**
 * A file dropped anywhere on the window must not make the web view navigate to it. Only the
 * default action is cancelled: drop targets inside the page still receive their files.
 */
export function installDropGuard(target: Pick<Document, 'addEventListener' | 'removeEventListener'> = document): () => void {
  const cancel = (event: Event) => event.preventDefault();
  target.addEventListener('dragover', cancel);
  target.addEventListener('drop', cancel);
  return () => {
    target.removeEventListener('dragover', cancel);
    target.removeEventListener('drop', cancel);
  };
}
