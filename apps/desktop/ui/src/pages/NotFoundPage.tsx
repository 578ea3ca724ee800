import { Link } from "../components/Link";

/** An address of this window that leads nowhere: says which, and leads back to the sessions. */
export function NotFoundPage({ path }: { path: string }) {
  return (
    <main className="page">
      <h1>Page not found</h1>
      <p>There is no page at {path}.</p>
      <p>
        <Link href="/app" className="button">
          Back to your sessions
        </Link>
      </p>
    </main>
  );
}
