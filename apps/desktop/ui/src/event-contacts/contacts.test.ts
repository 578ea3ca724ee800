import { describe, expect, it } from "vitest";
import { contactStatements, eventCandidates, NOT_CONTACTS, readContacts } from "./contacts";

const attendees = JSON.stringify([
  { name: "Ana Organiser", email: "ana@velbrook.com", is_current_user: false, status: "accepted", role: "chair" },
  { name: "Me", email: "me@home.example", is_current_user: true, status: "accepted", role: "required" },
  { name: "Bo", email: "Bo@Velbrook.com", is_current_user: false, status: "pending", role: "required" },
  { name: null, email: "cy@velbrook.com", is_current_user: false, status: "pending", role: "optional" },
  { name: "Bo again", email: "bo@velbrook.com" },
]);

describe("contacts from an event", () => {
  it("lists the attendees as candidates, each address once, the chair as organiser", () => {
    expect(eventCandidates(attendees)).toEqual([
      { name: "Ana Organiser", email: "ana@velbrook.com", isCurrentUser: false, isOrganizer: true },
      { name: "Me", email: "me@home.example", isCurrentUser: true, isOrganizer: false },
      { name: "Bo", email: "Bo@Velbrook.com", isCurrentUser: false, isOrganizer: false },
      { name: null, email: "cy@velbrook.com", isCurrentUser: false, isOrganizer: false },
    ]);
    expect(eventCandidates(JSON.stringify({ organizer: { name: "Ana", email: "ana@velbrook.com" }, attendees: [{ email: "ANA@velbrook.com" }] }))).toEqual([
      { name: "Ana", email: "ana@velbrook.com", isCurrentUser: false, isOrganizer: true },
    ]);
    for (const broken of [null, "", "not json", '"x"', "{}"]) expect(eventCandidates(broken)).toEqual([]);
  });

  const candidates = eventCandidates(attendees);
  const contact = (name: string, email: string | null, companyName: string | null = null) => ({ name, email, companyName });

  it("keeps well-formed contacts, and drops extra keys, wrong types, strangers' addresses, the user, the organiser and repeats", () => {
    const answer = JSON.stringify({
      contacts: [
        contact("Bo", "BO@velbrook.com", "Velbrook"),
        contact("Cy", "cy@velbrook.com"),
        contact("Dee", null),
        { ...contact("Eve", "cy@velbrook.com"), phone: "123" },
        { name: "Fay", email: 7, companyName: null },
        { name: "Gus", email: null },
        contact("", null),
        contact("Mallory", "mallory@elsewhere.example"),
        contact("Me", "me@home.example"),
        contact("Ana", "ana@velbrook.com"),
        contact("Bo twice", "bo@velbrook.com"),
        contact("dee", null),
        "Hal",
      ],
    });
    expect(readContacts(answer, candidates)).toEqual({
      suggestions: [
        { name: "Bo", email: "bo@velbrook.com" },
        { name: "Cy", email: "cy@velbrook.com" },
        { name: "Dee", email: null },
      ],
      dropped: 10,
    });
    expect(readContacts("```json\n" + JSON.stringify({ contacts: [] }) + "\n```", candidates)).toEqual({ suggestions: [], dropped: 0 });
  });

  it.each([
    ["prose", "Here are the contacts: Bo"],
    ["an extra key beside contacts", JSON.stringify({ contacts: [], note: "none" })],
    ["contacts not a list", JSON.stringify({ contacts: { name: "Bo" } })],
    ["a bare list", JSON.stringify([contact("Bo", "bo@velbrook.com")])],
  ])("refuses %s", (_, answer) => {
    expect(() => readContacts(answer, candidates)).toThrow(NOT_CONTACTS);
  });

  it("finds a person by address before making one, and adds them to the session once as a calendar participant", () => {
    const [person, participant] = contactStatements({ name: "Bo", email: "bo@velbrook.com" }, "p1", "ws", "s1", "sp1");
    expect(person!.sql).toContain("WHERE NOT EXISTS (SELECT id FROM humans WHERE lower(email) = ?");
    expect(person!.params).toEqual(["p1", "ws", "Bo", "bo@velbrook.com", "bo@velbrook.com"]);
    expect(participant!.sql).toContain("'calendar'");
    expect(participant!.params).toEqual(["sp1", "bo@velbrook.com", "p1", "s1"]);
    expect(contactStatements({ name: "Dee", email: null }, "p2", "ws", null, "sp2")).toHaveLength(1);
  });
});
