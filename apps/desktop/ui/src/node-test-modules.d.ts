// The Node modules unit tests use (plans.test.ts runs its statements in the sqlite3 shell,
// stylesheets.test.ts reads the stylesheets as written, texts.test.ts and command-errors.test.ts read the sources); the page itself never imports them, and the
// package carries no Node typings.
declare module "node:child_process" {
  export function execFileSync(file: string, args: string[], options: { input: string; encoding: "utf8" }): string;
}
declare module "node:fs" {
  export function readFileSync(path: URL, encoding: "utf8"): string;
  export function readdirSync(path: URL, options: { recursive: true }): string[];
  export function readdirSync(path: URL, options: { recursive: true; encoding: "utf8" }): string[];
}
