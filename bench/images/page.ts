// Runs inside a page (the shell's web view or Chromium): the image ladder on one picture, every
// step timed on its own, then the whole preparation as the composer runs it.
import {
  decodeForCanvas,
  encodeStep,
  ENCODING_LADDER,
  prepareImage,
  TARGET_OUTPUT_BYTES,
} from '../../ui/engine/attachments/prepareImage';

export interface StepFigures {
  step: number;
  width: number;
  height: number;
  quality: number;
  bytes: number;
  withinTarget: boolean;
  ms: number[];
}

export interface LadderFigures {
  inputBytes: number;
  width: number;
  height: number;
  decodeMs: number[];
  steps: StepFigures[];
  prepareMs: number[];
  chosenStep: number;
  chosenBytes: number;
}

export async function measureLadder(url: string, runs: number): Promise<LadderFigures> {
  const file = await (await fetch(url, { cache: 'no-store' })).blob();
  const steps: StepFigures[] = ENCODING_LADDER.map((step, i) => ({
    step: i + 1,
    width: 0,
    height: 0,
    quality: step.quality,
    bytes: 0,
    withinTarget: false,
    ms: [],
  }));
  const decodeMs: number[] = [];
  const prepareMs: number[] = [];
  let size = { width: 0, height: 0 };
  let chosen = { step: 0, bytes: 0 };
  for (let run = 0; run < runs; run++) {
    let t0 = performance.now();
    const image = await decodeForCanvas(file);
    decodeMs.push(performance.now() - t0);
    size = { width: image.width, height: image.height };
    try {
      for (const [i, step] of ENCODING_LADDER.entries()) {
        t0 = performance.now();
        const out = await encodeStep(image, step);
        const figures = steps[i]!;
        figures.ms.push(performance.now() - t0);
        figures.width = out.width;
        figures.height = out.height;
        figures.bytes = out.bytes.size;
        figures.withinTarget = out.bytes.size <= TARGET_OUTPUT_BYTES;
      }
    } finally {
      image.release();
    }
    t0 = performance.now();
    const prepared = await prepareImage(file);
    prepareMs.push(performance.now() - t0);
    chosen = { step: prepared.step, bytes: prepared.bytes.size };
  }
  return {
    inputBytes: file.size,
    ...size,
    decodeMs,
    steps,
    prepareMs,
    chosenStep: chosen.step,
    chosenBytes: chosen.bytes,
  };
}
