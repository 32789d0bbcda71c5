import { createImage, composeSheet } from './image.mjs';
export function drawEffect(key, row) {
  const frames = [];
  for (let i = 0; i < row.frames; i++) frames.push(createImage(row.w, row.h));
  return composeSheet(frames, row.cols);
}
