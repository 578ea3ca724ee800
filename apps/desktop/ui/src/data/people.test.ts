import { describe, expect, it } from "vitest";
import { createPersonStatements, emailProblem, findPeopleQuery, likeContains, newPersonFromSearch } from "./people";

describe("people", () => {
  it.each([
    ["ana", "%ana%"],
    ["50%", "%50\\%%"],
    ["a_b", "%a\\_b%"],
    ["c:\\x", "%c:\\\\x%"],
    ["", "%%"],
  ])("finds %j literally inside a name or e-mail", (text, pattern) => {
    expect(likeContains(text)).toBe(pattern);
    expect(findPeopleQuery(text).params.slice(0, 2)).toEqual([pattern, pattern]);
  });

  it("makes a person, in the workspace given, with an organisation found or made by its name, or an existing one, or none", () => {
    const byName = createPersonStatements({ name: "  Ana  Lima ", email: "ana@x.io", organization: { name: " Acme " } }, "h1", "o1", "ws1");
    expect(byName).toHaveLength(2);
    expect(byName[0]!.sql).toMatch(/^INSERT INTO organizations \(id, workspace_id, name\)/);
    expect(byName[0]!.params).toEqual(["o1", "ws1", "Acme", "Acme"]);
    expect(byName[1]!.sql).toMatch(/^INSERT INTO humans \(id, workspace_id, /);
    expect(byName[1]!.sql).toContain("COLLATE NOCASE");
    expect(byName[1]!.params).toEqual(["h1", "ws1", "Ana Lima", "ana@x.io", "", "Acme"]);

    const byId = createPersonStatements({ name: "Bo", organization: { id: "o9" } }, "h2", "o2", "");
    expect(byId).toHaveLength(1);
    expect(byId[0]!.params).toEqual(["h2", "", "Bo", "", "", "o9"]);

    const none = createPersonStatements({ name: "Cy", organization: { name: "  " } }, "h3", "o3", "ws1");
    expect(none).toHaveLength(1);
    expect(none[0]!.params).toEqual(["h3", "ws1", "Cy", "", ""]);
    expect(none[0]!.expectedRowsAffected).toBe(1);
  });

  it.each([
    ["", null],
    ["  ada@example.com ", null],
    ["ada.lovelace+notes@mail.example.co.uk", null],
    ["not-an-email", '"not-an-email" is not an e-mail address. Type one such as ada@example.com, or leave the field empty.'],
    ["ada@example", '"ada@example" is not an e-mail address. Type one such as ada@example.com, or leave the field empty.'],
    ["ada @example.com", '"ada @example.com" is not an e-mail address. Type one such as ada@example.com, or leave the field empty.'],
    ["a@b@c.io", '"a@b@c.io" is not an e-mail address. Type one such as ada@example.com, or leave the field empty.'],
    ["ada@example..com", '"ada@example..com" is not an e-mail address. Type one such as ada@example.com, or leave the field empty.'],
  ])("an e-mail field takes %j: %j", (typed, problem) => {
    expect(emailProblem(typed)).toBe(problem);
  });

  it("starts a new person from the search: a name as the name, an address as the e-mail", () => {
    expect(newPersonFromSearch("  Grace   Hopper ")).toEqual({ name: "Grace Hopper", email: "" });
    expect(newPersonFromSearch("grace@navy.example")).toEqual({ name: "", email: "grace@navy.example" });
    expect(newPersonFromSearch("")).toEqual({ name: "", email: "" });
  });
});
