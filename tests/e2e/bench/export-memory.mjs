// Memory and time of the worst PDF exports the bounds allow, against the real executable through its
// bridge in Chromium: each input at the size bound (512 KB of text) in the shapes the typesetter finds
// hardest, and six exports at once (they run one at a time). Reports each export's outcome and time,
// the typesetter's peak resident memory (VmHWM of each child, polled every 20 ms) and the app's (its
// VmHWM at the end).
//   node tests/e2e/bench/export-memory.mjs [shape ...]

import { mkdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { childrenNamed, peakResident } from "../child-processes.mjs";
import { invokeInPage, openBrowser, openConnectedPage, startBrevanto } from "../harness.mjs";

const BOUND = 512 * 1024; // kMaxExportTextBytes
const MAX_ITEMS = 10_000; // kMaxTranscriptItems
const WORDS = "the rollout plan for region we looked at budget team decided ship monday review notes action item follow up".split(" ");

/** Sentences of `per` words, each passed through `wrap`, joined by `joint`, up to `bytes` in all. */
function text(bytes, per, joint, wrap = (s) => s) {
  let out = "";
  let sentence = [];
  for (let i = 0; ; i += 1) {
    sentence.push(WORDS[(i * 7) % WORDS.length]);
    if (sentence.length < per) continue;
    const part = (out === "" ? "" : joint) + wrap(sentence.join(" ") + ".");
    if (out.length + part.length > bytes) return out;
    out += part;
    sentence = [];
  }
}

const SHAPES = {
  // A transcript of the most lines allowed, filling the text bound.
  transcript: () => {
    const per = Math.floor(BOUND / MAX_ITEMS) - 4;
    const items = [];
    for (let i = 0; i < MAX_ITEMS; i += 1) items.push({ speaker: "Ana", text: text(per, 6, " ") });
    return { enhancedMd: "", transcript: { items } };
  },
  // A summary of many justified paragraphs.
  paragraphs: () => ({ enhancedMd: text(BOUND, 60, "\n\n") }),
  // Notes as a model writes them, to the bound: a heading, a paragraph and five bullets per topic.
  "mixed-notes": () => {
    let md = "";
    for (let topic = 1; md.length < BOUND - 2000; topic += 1) {
      md += `## Topic ${topic}\n\n${text(400, 12, " ")}\n\n`;
      for (let b = 0; b < 5; b += 1) md += `- **Owner ${b}**: ${text(70, 10, " ")}\n`;
      md += "\n";
    }
    return { enhancedMd: md };
  },
  // One paragraph of the whole bound: the typesetter's line breaking at its worst.
  "one-paragraph": () => ({ enhancedMd: text(BOUND, 60, " ") }),
  // Short headings, one after another.
  headings: () => ({ enhancedMd: text(BOUND, 3, "\n\n", (s) => `## ${s}`) }),
  // A list with every item nested to the depth bound.
  "nested-lists": () => {
    let md = "";
    for (let depth = 0; md.length < BOUND - 200; depth = (depth + 1) % 16) md += `${"  ".repeat(depth)}- item ${depth}\n`;
    return { enhancedMd: md };
  },
  // Chinese, Japanese, Korean and emoji paragraphs to the bound: the system's CJK and emoji faces loaded
  // beside Pretendard.
  "cjk-emoji": () => {
    const sentence = "会议纪要：本周发布计划。日本語の議事録を確認します。한국어 회의록을 검토합니다 🎉😀 ";
    let md = "";
    while (md.length + sentence.length * 20 + 2 < BOUND / 3) md += sentence.repeat(20) + "\n\n";
    return { enhancedMd: md };
  },
  // Strong and emphasised runs in one paragraph.
  emphasis: () => ({ enhancedMd: text(BOUND, 8, " ", (s) => `**${s}** _x_`) }),
};

/** Polls the app's children until `stop()`; the highest VmHWM seen of any typst child. */
function watchTypesetter(appPid) {
  let peak = 0;
  let running = true;
  const done = (async () => {
    while (running) {
      for (const pid of await childrenNamed(appPid, "typst")) peak = Math.max(peak, await peakResident(pid));
      await new Promise((r) => setTimeout(r, 20));
    }
  })();
  return async () => {
    running = false;
    await done;
    return peak;
  };
}

const mb = (bytes) => `${(bytes / 1024 / 1024).toFixed(0)} MB`;

const wanted = process.argv.slice(2);
const shapes = Object.keys(SHAPES).filter((name) => wanted.length === 0 || wanted.includes(name));
const runConcurrent = wanted.length === 0 || wanted.includes("six-at-once");

const browser = await openBrowser();
// ~/Documents kept as the export folder, as a user's earlier export would have.
const app = await startBrevanto({}, {
  prepareHome: async (home) => {
    await mkdir(join(home, "Documents"));
    await mkdir(join(home, "data", "brevanto"), { recursive: true });
    await writeFile(join(home, "data", "brevanto", "settings.json"), JSON.stringify({ general: { export_directory: join(home, "Documents") } }));
  },
});
try {
  const page = await openConnectedPage(browser, app);
  const folder = join(app.home, "Documents");
  const exportOne = (name, input) => invokeInPage(page, "plugin:export|export", { path: join(folder, `${name}.pdf`), input });
  console.log(`app before: ${mb(await peakResident(app.child.pid))} VmHWM`);
  for (const name of shapes) {
    const input = SHAPES[name]();
    const stop = watchTypesetter(app.child.pid);
    const started = Date.now();
    const answer = await exportOne(name, input);
    const seconds = ((Date.now() - started) / 1000).toFixed(1);
    const peak = await stop();
    const outcome = "resolved" in answer ? "written" : answer.refused;
    console.log(`${name}: ${outcome}; ${seconds} s; typesetter ${mb(peak)}; app ${mb(await peakResident(app.child.pid))} so far`);
  }
  if (runConcurrent) {
    const input = SHAPES.transcript();
    const stop = watchTypesetter(app.child.pid);
    const started = Date.now();
    const answers = await Promise.all([0, 1, 2, 3, 4, 5].map((i) => exportOne(`together-${i}`, input)));
    const seconds = ((Date.now() - started) / 1000).toFixed(1);
    const peak = await stop();
    const outcomes = answers.map((a) => ("resolved" in a ? "written" : a.refused));
    console.log(`six transcripts at once: ${seconds} s; typesetter ${mb(peak)}; app ${mb(await peakResident(app.child.pid))} so far`);
    for (const outcome of new Set(outcomes)) console.log(`  ${outcomes.filter((o) => o === outcome).length} × ${outcome}`);
  }
  console.log(`app peak: ${mb(await peakResident(app.child.pid))} VmHWM`);
} finally {
  await browser.close();
  await app.stop();
}
