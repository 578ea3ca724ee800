// One session's work that must not interleave with other work on the same session runs through its
// lock: each task starts once the previous one for that session has settled.

const tails = new Map<string, Promise<unknown>>();

export function withSessionLock<T>(sessionId: string, task: () => Promise<T>): Promise<T> {
  const previous = tails.get(sessionId) ?? Promise.resolve();
  const run = previous.then(task, task);
  const tail = run.catch(() => undefined);
  tails.set(sessionId, tail);
  void tail.then(() => {
    if (tails.get(sessionId) === tail) tails.delete(sessionId);
  });
  return run;
}
