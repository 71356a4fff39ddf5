// The glyph component lives with the message rows, which draw hearts and play marks too; screens
// take it from here.
export { Icon, ICON_NAMES, type IconName, type IconProps } from '../engine/Icon';
