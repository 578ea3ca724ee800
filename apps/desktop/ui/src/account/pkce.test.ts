import { describe, expect, it } from "vitest";
import { codeChallenge, randomUnreserved } from "./pkce";

describe("PKCE", () => {
  it("gives the challenge of RFC 7636's example verifier", async () => {
    expect(await codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")).toBe("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  });

  it("makes fresh 43-character unreserved values", () => {
    const values = new Set(Array.from({ length: 20 }, randomUnreserved));
    expect(values.size).toBe(20);
    for (const value of values) expect(value).toMatch(/^[A-Za-z0-9_-]{43}$/);
  });
});
