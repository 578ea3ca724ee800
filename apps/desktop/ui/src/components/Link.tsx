import type { MouseEvent, ReactNode } from "react";
import { navigate } from "../routes";

/** A link to a route of this window: moves without reloading, but stays a real link for the keyboard. */
export function Link({ href, current, className, children }: { href: string; current?: boolean; className?: string; children: ReactNode }) {
  const onClick = (event: MouseEvent<HTMLAnchorElement>) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
    event.preventDefault();
    navigate(href);
  };
  return (
    <a href={href} onClick={onClick} className={className} aria-current={current ? "page" : undefined}>
      {children}
    </a>
  );
}
