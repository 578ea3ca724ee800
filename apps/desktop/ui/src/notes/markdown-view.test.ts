import { createElement, Fragment } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { markdownElements } from "./MarkdownView";

const html = (markdown: string) => renderToStaticMarkup(createElement(Fragment, null, ...markdownElements(markdown)));

describe("Markdown view", () => {
  it("renders a note's structure", () => {
    expect(html("# Plan\n\n- **ship** _it_\n- ~~drop~~ `x`\n\n1. one\n2. two\n\n- [x] done\n\n> said\n\n---")).toBe(
      "<h1>Plan</h1><ul><li><span><strong>ship</strong> <em>it</em></span></li><li><span><del>drop</del> <code>x</code></span></li></ul>" +
        '<ol start="1"><li><span>one</span></li><li><span>two</span></li></ol>' +
        '<ul><li><input type="checkbox" disabled="" readOnly="" aria-label="Done" checked=""/><span>done</span></li></ul>' +
        "<blockquote><p>said</p></blockquote><hr/>",
    );
  });

  it.each([
    { name: "a script tag", markdown: "<script>alert(1)</script>", absent: /<script/, present: "&lt;script&gt;alert(1)&lt;/script&gt;" },
    { name: "inline HTML with a handler", markdown: 'Hi <img src=x onerror="alert(1)"> there', absent: /<img/, present: "&lt;img src=x onerror=&quot;alert(1)&quot;&gt;" },
    { name: "a javascript: link", markdown: "[click](javascript:alert(1))", absent: /<a /, present: "<span>click</span>" },
    { name: "a data: link", markdown: "[x](data:text/html,<b>)", absent: /href/, present: "x" },
    { name: "an image", markdown: "![chart](https://example.com/a.png)", absent: /<img|example\.com/, present: "[image: chart]" },
    { name: "an autolinked address", markdown: "see https://example.com/x", absent: /javascript/, present: 'href="https://example.com/x"' },
  ])("keeps $name inert", ({ markdown, absent, present }) => {
    const out = html(markdown);
    expect(out).not.toMatch(absent);
    expect(out).toContain(present);
  });
});
