// After an update: which version Brevanto was updated from and to.

export function ChangelogPage({ previous, current }: { previous: string; current: string }) {
  return (
    <main className="page">
      <h1>What&apos;s new</h1>
      <p>{previous !== "" ? `Brevanto was updated from ${previous} to ${current}.` : `Brevanto was updated to ${current}.`}</p>
    </main>
  );
}
