import { expect, it } from "vitest";
import { microphoneNotices } from "./CapturePanel";

it.each([
  [{ dropoutRatio: null, micIsolated: null }, []],
  [{ dropoutRatio: 0, micIsolated: true }, []],
  // A tiny loss still says at least 1%.
  [{ dropoutRatio: 0.001, micIsolated: null }, ["The microphone dropped 1% of its audio. Check its connection, or choose another microphone in Settings."]],
  [{ dropoutRatio: 0.256, micIsolated: false }, [
    "The microphone dropped 26% of its audio. Check its connection, or choose another microphone in Settings.",
    "The microphone also picks up sound from your speakers. Wear headphones so that the others are not recorded a second time through it.",
  ]],
])("microphone notices for %j", (view, expected) => {
  expect(microphoneNotices(view)).toEqual(expected);
});
