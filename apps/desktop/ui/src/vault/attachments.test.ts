import { describe, expect, it, vi } from "vitest";
import type { Statement } from "../data/db";
import { attachFile, joinAttachments, removeAttachment, shownAsImage, type AttachmentDeps, type PickedFile } from "./attachments";

const SESSION = "6f1c2d3e-4a5b-4c6d-8e7f-901234567890";

function file(name: string, content: string, type = ""): PickedFile {
  const bytes = new TextEncoder().encode(content);
  return { name, type, size: bytes.length, bytes: async () => bytes };
}

function fakes(transaction: (statements: Statement[]) => Promise<unknown> = async () => [1]) {
  const calls: string[] = [];
  const statements: Statement[] = [];
  const deps: AttachmentDeps = {
    save: vi.fn(async (_session: string, data: number[], filename: string) => {
      calls.push(`save ${filename} ${data.length}`);
      return { path: `/vault/sessions/${SESSION}/attachments/photo 1.png`, attachmentId: "photo 1.png" };
    }),
    remove: vi.fn(async (_session: string, id: string) => {
      calls.push(`remove ${id}`);
      return null;
    }),
    transaction: vi.fn(async (batch: Statement[]) => {
      calls.push("record");
      statements.push(...batch);
      return transaction(batch);
    }),
    newId: () => "row-1",
  };
  return { deps, calls, statements };
}

describe("attaching a file", () => {
  it("stores the bytes, then records the stored name, the digest and the size while the session is live", async () => {
    const { deps, calls, statements } = fakes();
    const saved = await attachFile(SESSION, file("photo.png", "not really a png"), "headless", deps);
    expect(saved.attachmentId).toBe("photo 1.png");
    expect(calls).toEqual(["save photo.png 16", "record"]);
    const [insert] = statements;
    expect(insert!.sql).toMatch(/^INSERT INTO main\.session_attachments .* FROM main\.sessions s WHERE s\.id = \? AND s\.deleted_at IS NULL$/);
    expect(insert!.sql).toContain("'local_file', 0");
    expect(insert!.expectedRowsAffected).toBe(1);
    const sha = "e90137d39de304eefbbe788bc535c7e82f27abbf8069505fbbd8a9dcdc4f2024"; // sha256sum of the text
    expect(insert!.params).toEqual(["row-1", "photo.png", "attachments/photo 1.png", "image/png", 16, sha, SESSION]);
  });

  it("removes the stored file when its record fails, and says why", async () => {
    const { deps, calls } = fakes(async () => {
      throw "expected 1 row affected, got 0";
    });
    await expect(attachFile(SESSION, file("notes.pdf", "%PDF", "application/pdf"), "headless", deps)).rejects.toThrow(
      "notes.pdf was not attached: expected 1 row affected, got 0",
    );
    expect(calls).toEqual(["save notes.pdf 4", "record", "remove photo 1.png"]);
  });

  it.each([
    ["headless", 1024 * 1024 + 1, "Files larger than 1 MB can't be attached in this window yet."],
    ["desktop", 16 * 1024 * 1024 + 1, "Files larger than 16 MB can't be attached yet."],
  ] as const)("refuses a file too large for the %s bridge before sending anything", async (bridge, size, text) => {
    const { deps, calls } = fakes();
    const big: PickedFile = { name: "big.bin", type: "", size, bytes: () => Promise.reject(new Error("read")) };
    await expect(attachFile(SESSION, big, bridge, deps)).rejects.toThrow(text);
    expect(calls).toEqual([]);
  });
});

describe("the attachments as listed", () => {
  const info = (attachmentId: string) => ({ attachmentId, path: `/v/${attachmentId}`, extension: attachmentId.split(".").pop() ?? "", modifiedAt: "" });
  const row = (id: string, filename: string, relative_path: string) => ({ id, filename, relative_path, content_type: "", size_bytes: 3, storage_kind: "local_file" });

  it("joins rows to their files, keeps rows whose file is gone and files no row names", () => {
    const entries = joinAttachments(
      [row("a", "photo.png", "attachments/photo 1.png"), row("b", "gone.txt", "attachments/gone.txt")],
      [info("outside.svg"), info("photo 1.png")],
    );
    expect(entries.map((e) => [e.name, e.row?.id ?? null, e.file?.attachmentId ?? null, e.image])).toEqual([
      ["photo.png", "a", "photo 1.png", true],
      ["gone.txt", "b", null, false],
      ["outside.svg", null, "outside.svg", false],
    ]);
  });

  it.each([
    ["a.PNG", true],
    ["a.jpeg", true],
    ["a.webp", true],
    ["a.gif", true],
    ["a.svg", false],
    ["a.html", false],
    ["a.pdf", false],
    [".png", false],
  ])("shows %s as an image: %s", (name, image) => expect(shownAsImage(name)).toBe(image));

  it("soft-deletes the row before it removes the file, and removes an unrecorded file alone", async () => {
    const { deps, calls, statements } = fakes();
    const [recorded, unrecorded] = joinAttachments([row("a", "photo.png", "attachments/photo 1.png")], [info("photo 1.png"), info("x.txt")]);
    await removeAttachment(SESSION, recorded!, deps);
    await removeAttachment(SESSION, unrecorded!, deps);
    expect(calls).toEqual(["record", "remove photo 1.png", "remove x.txt"]);
    expect(statements[0]!.sql).toMatch(/^UPDATE main\.session_attachments SET deleted_at = /);
    expect(statements[0]!.params).toEqual(["a"]);
  });
});
