// Test support: mounts the viewers on their own in a running page (the end-to-end tests compile
// this for the real web view), outside any room screen.

import { render } from 'preact';
import { ImageLightbox, type LightboxImage } from './ImageLightbox';
import { VideoPlayer } from './VideoPlayer';

export interface MountedViewer {
  /** Calls of onClose so far. */
  closes: number;
  /** Addresses handed out by the resolver, in order. */
  resolved: string[];
  unmount(): void;
}

function host(): [HTMLElement, MountedViewer] {
  const element = document.createElement('div');
  document.body.append(element);
  const viewer: MountedViewer = {
    closes: 0,
    resolved: [],
    unmount: () => {
      render(null, element);
      element.remove();
    },
  };
  return [element, viewer];
}

export function mountLightbox(images: LightboxImage[], initialIndex = 0): MountedViewer {
  const [element, viewer] = host();
  const onClose = () => {
    viewer.closes++;
    viewer.unmount();
  };
  render(<ImageLightbox images={images} initialIndex={initialIndex} onClose={onClose} />, element);
  return viewer;
}

/** The player resolves the path to the given addresses one after the other (the last repeats). */
export function mountVideoPlayer(path: string, urls: string[], saveAllowed: boolean): MountedViewer {
  const [element, viewer] = host();
  const resolveUrl = async () => {
    const url = urls[Math.min(viewer.resolved.length, urls.length - 1)] ?? null;
    if (url !== null) viewer.resolved.push(url);
    return url;
  };
  const onClose = () => {
    viewer.closes++;
    viewer.unmount();
  };
  render(<VideoPlayer path={path} resolveUrl={resolveUrl} saveAllowed={saveAllowed} onClose={onClose} />, element);
  return viewer;
}
