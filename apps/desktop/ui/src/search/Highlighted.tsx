// A title or excerpt of a search hit: its matched parts in <mark> elements, every part as text.

import { Fragment } from "react";
import type { HighlightPart } from "../bindings";

export function Highlighted({ parts }: { parts: HighlightPart[] }) {
  return (
    <>
      {parts.map((part, index) => (part.match ? <mark key={index}>{part.text}</mark> : <Fragment key={index}>{part.text}</Fragment>))}
    </>
  );
}

/** The parts' text without marks. */
export function plainText(parts: HighlightPart[]): string {
  return parts.map((part) => part.text).join("");
}
