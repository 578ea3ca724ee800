// The search field at the top of the sidebar (of the top bar when narrow). Typing moves the window
// to the search page, and each further change replaces that page's query in the history; leaving the
// search page empties it.

import { useEffect, useState, type KeyboardEvent } from "react";
import { navigate, useRoute } from "../routes";
import { NO_PARAMS, parseSearchParams, searchPath } from "../search/state";

/** Fired on Enter in the field: the search page runs its search at once. */
export const SEARCH_NOW = "brevanto:search-now";

export function SearchField() {
  const route = useRoute();
  const onSearchPage = route.page === "search";
  const params = onSearchPage ? parseSearchParams(route.query) : NO_PARAMS;
  const [text, setText] = useState(params.q);
  // Follow the route when it changes from elsewhere (back and forward, a link); off the search page
  // the field is empty, as no search is shown there.
  useEffect(() => {
    setText(onSearchPage ? params.q : "");
  }, [onSearchPage, params.q]);

  const change = (value: string) => {
    setText(value);
    navigate(searchPath({ ...params, q: value }), { replace: onSearchPage });
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      if (!onSearchPage) navigate(searchPath({ ...params, q: text }));
      window.dispatchEvent(new Event(SEARCH_NOW));
    } else if (event.key === "ArrowDown" && onSearchPage) {
      const first = document.querySelector<HTMLElement>(".search-hit");
      if (first) {
        event.preventDefault();
        first.focus();
      }
    } else if (event.key === "Escape" && text !== "") {
      event.preventDefault();
      change("");
    }
  };
  return (
    <div className="search-field" role="search">
      <input
        type="search"
        aria-label="Search sessions, people and organisations"
        placeholder="Search"
        value={text}
        onChange={(event) => change(event.target.value)}
        onKeyDown={onKeyDown}
      />
    </div>
  );
}
