// The one Node module a unit test uses (plans.test.ts runs its statements in the sqlite3 shell); the
// page itself never imports it, and the package carries no Node typings.
declare module "node:child_process" {
  export function execFileSync(file: string, args: string[], options: { input: string; encoding: "utf8" }): string;
}
