import { describe, expect, it } from "vitest";
import { fakeHttp } from "./test-http";
import { RELAY_ANSWER_LIMIT, relayBase, relayRequest, relayThroughBackEnd, TOKEN_WRONG } from "./relay";

const relay = { base: "http://127.0.0.1:8787", token: "secret-token" };

describe("relay requests", () => {
  it("send the token as the bearer and a JSON body, and answer the parsed reply", async () => {
    const http = fakeHttp(200, ['{"requestId":', '"r"}']);
    await expect(relayRequest(relay, "POST", "/sync/e2ee/device-enrollments", { publicKey: "p" }, http)).resolves.toEqual({ requestId: "r" });
    expect(http.requests).toEqual([
      {
        method: "POST",
        url: "http://127.0.0.1:8787/sync/e2ee/device-enrollments",
        headers: [["authorization", "Bearer secret-token"], ["content-type", "application/json"]],
        body: '{"publicKey":"p"}',
      },
    ]);
  });

  it("answer null for an empty reply", async () => {
    await expect(relayRequest(relay, "POST", "/x/consume", undefined, fakeHttp(200, []))).resolves.toBeNull();
  });

  it.each([
    ["a 401", fakeHttp(401, []), TOKEN_WRONG],
    ["a reply that is not JSON", fakeHttp(200, ["<html>"]), "The relay's answer could not be read: it is not JSON."],
    // The back end's text may quote what it was given; the token never reaches the page's sentence.
    ["a refused connection quoting the token", fakeHttp(0, [], "connection refused (secret-token)"), "Could not reach 127.0.0.1:8787: connection refused ([token])."],
  ])("say what is wrong on %s", async (_name, http, sentence) => {
    await expect(relayRequest(relay, "GET", "/sync/config", undefined, http)).rejects.toThrow(sentence);
  });

  it("stop reading a reply above 1 MiB and cancel it on the back end", async () => {
    const piece = "x".repeat(256 * 1024);
    const http = fakeHttp(200, ['"', piece, piece, piece, piece, '"']);
    await expect(relayRequest(relay, "GET", "/sync/config", undefined, http)).rejects.toThrow("larger than 1 MiB");
    expect(http.cancelled).toBe(1);
    // Exactly at the limit is read.
    const whole = JSON.stringify("y".repeat(RELAY_ANSWER_LIMIT - 2));
    await expect(relayRequest(relay, "GET", "/sync/config", undefined, fakeHttp(200, [whole]))).resolves.toHaveLength(RELAY_ANSWER_LIMIT - 2);
  });
});

describe("the user's relay through the back end", () => {
  it("names only the method, path and body, and reads the answer as the relay's", async () => {
    const asked: unknown[] = [];
    const answers = [
      { status: 200, body: '{"requestId":"r"}' },
      { status: 200, body: " " },
      { status: 401, body: "" },
      { status: 200, body: "<html>" },
    ];
    const call = relayThroughBackEnd({
      relayRequest: async (...args) => {
        asked.push(args);
        return answers.shift()!;
      },
    });
    await expect(call("POST", "/sync/e2ee/device-enrollments", { publicKey: "p" })).resolves.toEqual({ requestId: "r" });
    await expect(call("GET", "/sync/config")).resolves.toBeNull();
    await expect(call("GET", "/sync/config")).rejects.toMatchObject({ message: TOKEN_WRONG, status: 401 });
    await expect(call("GET", "/sync/config")).rejects.toThrow("The relay's answer could not be read: it is not JSON.");
    expect(asked[0]).toEqual(["POST", "/sync/e2ee/device-enrollments", '{"publicKey":"p"}']);
    expect(asked[1]).toEqual(["GET", "/sync/config", null]);
  });

  it("tells the back end's sentence when the relay is not reached", async () => {
    const call = relayThroughBackEnd({ relayRequest: () => Promise.reject("Enter your relay's address and account token in Settings > Sync first.") });
    await expect(call("GET", "/sync/config")).rejects.toThrow("Enter your relay's address and account token in Settings > Sync first.");
  });
});

describe("the relay's address", () => {
  it.each([
    [" http://127.0.0.1:8787/ ", "http://127.0.0.1:8787"],
    ["https://relay.example.org/base", "https://relay.example.org/base"],
    ["ftp://relay.example.org", null],
    ["127.0.0.1:8787", null],
    ["http://user:pw@127.0.0.1:8787", null],
    ["http://127.0.0.1:8787/?q=1", null],
    ["", null],
  ])("%j is %j", (typed, base) => {
    expect(relayBase(typed)).toBe(base);
  });
});
