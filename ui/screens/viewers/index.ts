// The media viewers the room screen opens from its message list.
export { FOCUSABLE_SELECTOR, FocusTrap, focusableIn, useFocusTrap } from './FocusTrap';
export { ImageLightbox, NOTE_MS, type ImageLightboxProps, type ImageOperations, type LightboxImage } from './ImageLightbox';
export { copyImagePng, fetchImageBytes, ImageFetchError, saveImageFile, suggestedImageName, type SaveResult } from './imageFile';
export { imageSaveAllowed, mediaGuardProps, videoSaveAllowed } from './savePolicy';
export { FAILED_TEXT, UNSUPPORTED_TEXT, VideoPlayer, type VideoPlayerProps, type VideoState } from './VideoPlayer';
