/** A window whose page is not built yet: shows which window it is. */
export function PlaceholderPage({ title, detail }: { title: string; detail?: string }) {
  return (
    <main className="page">
      <h1>{title}</h1>
      {detail !== undefined && <p>{detail}</p>}
    </main>
  );
}
