// A list read page by page in a component (see paging.ts): `load` asks one page for a cursor.

import { useCallback, useEffect, useRef, useState } from "react";
import { answered, ask, emptyPaged, ticketProblem, type Paged } from "./paging";

export function usePaged<T>(
  key: string | null,
  load: (cursor: string | null) => Promise<{ items: T[]; next_cursor: string | null }>,
  idOf: (item: T) => string,
): { list: Paged<T>; more: () => void; again: () => void } {
  const [list, setList] = useState<Paged<T>>(() => emptyPaged(key ?? ""));
  const current = useRef(list);
  current.current = list;
  const loadRef = useRef(load);
  loadRef.current = load;
  const run = useCallback(
    (more: boolean) => {
      if (key === null) return;
      const asked = ask(current.current, key, more);
      if (asked === null) return;
      current.current = asked.list;
      setList(asked.list);
      const request = asked.list.request;
      loadRef.current(asked.cursor).then(
        (page) => setList((now) => (current.current = answered(now, request, { page }, idOf))),
        (error: unknown) => {
          console.warn("A page of tasks could not be read", ticketProblem(error));
          setList((now) => (current.current = answered(now, request, { problem: ticketProblem(error) }, idOf)));
        },
      );
    },
    [key, idOf],
  );
  useEffect(() => run(false), [run]);
  return { list, more: () => run(true), again: () => run(false) };
}
